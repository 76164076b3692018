# Building launchers: one launcher program per payload list.
#
# tuk_add_launcher(NAME <target> [OUTPUT <file name>] PAYLOAD <entry 0> [<entry>...])
#
# Makes the executable target <target> (written to build/bin as <file name>,
# default <target>): the launcher's run sequence with a payload table of the
# given entries, in order. Entry 0 is the script host, which the launcher
# writes under its own file name; the others are written under their own
# names. Each entry is either a CMake target (its output file, named by its
# output file name) or a file (named by its last component; a relative path
# is taken from the calling folder). The bytes are embedded verbatim.
#
# Example: the real launcher, built by the script host's folder:
#   tuk_add_launcher(NAME tuk-launcher OUTPUT tuk-launcher
#                    PAYLOAD tuk-host ${libperl} ${libcrypt} ${libz})

function(tuk_add_launcher)
  # Paths from this file's place: the function is called from any folder.
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(generator ${root}/tools/gen_payload.pl)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT" "PAYLOAD" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_PAYLOAD)
    message(FATAL_ERROR "tuk_add_launcher: NAME and PAYLOAD (script host first) are required")
  endif()
  find_program(TUK_PERL perl REQUIRED)

  set(specs)
  set(depends ${generator})
  foreach(item IN LISTS ARG_PAYLOAD)
    if(TARGET ${item})
      list(APPEND specs "$<TARGET_FILE_NAME:${item}>=$<TARGET_FILE:${item}>")
      list(APPEND depends ${item})
    else()
      get_filename_component(path ${item} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      get_filename_component(name ${path} NAME)
      list(APPEND specs "${name}=${path}")
      list(APPEND depends ${path})
    endif()
  endforeach()

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-payload)
  add_custom_command(
    OUTPUT ${generated}/payload.S ${generated}/payload_table.cc
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}
    COMMAND ${TUK_PERL} ${generator}
            --asm ${generated}/payload.S --table ${generated}/payload_table.cc ${specs}
    DEPENDS ${depends}
    COMMENT "Generating the payload table of ${ARG_NAME}"
    VERBATIM)

  add_executable(${ARG_NAME}
    ${root}/launcher/main.cc
    ${generated}/payload.S
    ${generated}/payload_table.cc)
  target_link_libraries(${ARG_NAME} PRIVATE tuk_launcher_core)
  # A launcher must start on a system that has nothing but glibc: the C++
  # runtime goes inside.
  target_link_options(${ARG_NAME} PRIVATE -static-libstdc++ -static-libgcc)
  if(ARG_OUTPUT)
    set_target_properties(${ARG_NAME} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT})
  endif()
  # Every packed executable copies the launcher image whole, so debugging
  # information left in it would ride along in each of them (a sixth of
  # skysteer). It goes to .debug/<file>.debug beside the launcher instead,
  # where gdb finds it through the debug link; the symbol table stays.
  set(debug_dir $<TARGET_FILE_DIR:${ARG_NAME}>/.debug)
  set(debug_file ${debug_dir}/$<TARGET_FILE_NAME:${ARG_NAME}>.debug)
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debug_dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${ARG_NAME}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=${debug_file}
            $<TARGET_FILE:${ARG_NAME}>
    VERBATIM)
endfunction()
