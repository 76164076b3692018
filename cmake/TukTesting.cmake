# Test registration shared by every folder: GoogleTest for native code,
# prove (TAP) for Perl code. Perl tests find the built programs through
# TUK_BUILD_DIR and the shared helpers in tests/lib.
find_package(GTest REQUIRED)
include(GoogleTest)

# tuk_add_prove_test(NAME name DIR dir [TIMEOUT seconds] [DEPENDS target...]
#                    [ENV NAME=value...])
# Runs every t/*.t file below DIR with prove as one CTest test. DEPENDS names
# the built programs the tests use (documentation: CTest builds nothing);
# ENV adds environment settings for this test.
function(tuk_add_prove_test)
  cmake_parse_arguments(ARG "" "NAME;DIR;TIMEOUT" "DEPENDS;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${ARG_NAME}
           COMMAND prove -r -I${PROJECT_SOURCE_DIR}/tests/lib ${ARG_DIR}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TUK_BUILD_DIR=${CMAKE_BINARY_DIR};TUK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

# tuk_register_gtest(target prefix)
# Registers a GoogleTest executable's tests with CTest under "prefix.", and
# keeps the test executable out of build/bin, which holds the programs.
function(tuk_register_gtest target prefix)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}.")
endfunction()
