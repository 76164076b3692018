/*
 * Chooses and prepares the private directory a run works in. An inherited TUK_TEMP is returned at
 * once. Otherwise a writable base is taken from environment variables or fallbacks, and the
 * per-user "tuk-<hex user name>" directory is created there. That directory is refused unless it
 * is private. The program is then located, and its cache name selects "cache-<name>"; without one,
 * a fresh "temp-<pid>[-<n>]" directory is used. The result is exported as TUK_TEMP and placed
 * first on the library search path.
 */
#include "native-common/private_directory.h"

#include <errno.h>
#include <stdio.h>
#include <strings.h>

#include "native-common/cache_name.h"
#include "native-common/env.h"
#include "native-common/platform.h"
#include "native-common/program_location.h"

// Hex turns every byte into a character that is safe in a file name, separators and non-ASCII
// bytes included: "ab" becomes "6162". The buffer holds two digits and the null.
std::string hex_user_name(const std::string& user_name) {
  std::string hex;
  for (unsigned char byte : user_name) {
    char digits[3];
    snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// A variable that is set but empty counts as unset, so USER="" falls through to USERNAME.
static const char* non_empty_variable(const char* name) {
  const char* value = env_lookup(name);
  return (value && *value) ? value : nullptr;
}

std::string current_user_name() {
  for (const char* name : {"USER", "USERNAME"}) {
    if (const char* value = non_empty_variable(name))
      return value;
  }
  return "SYSTEM";
}

bool is_writable_directory(const std::string& path) {
  FileStatus status;
  return file_status(path, &status) && status.is_directory && can_write(path);
}

std::optional<std::string> find_base_directory() {
  for (const char* name : {"TUK_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"}) {
    const char* value = non_empty_variable(name);
    // A value naming a file, a missing path or an unwritable directory is passed over in favour of
    // the next variable.
    if (value && is_writable_directory(value))
      return std::string(value);
  }
  for (const char* fallback : {"/tmp", "."}) {
    if (is_writable_directory(fallback))
      return std::string(fallback);
  }
  return std::nullopt;
}

std::string join_native_path(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == kDirSeparator)
    return directory + name;
  return directory + kDirSeparator + name;
}

static bool ends_with_ignoring_case(const std::string& text, const char* tail,
                                    size_t tail_length) {
  return text.size() >= tail_length &&
         strcasecmp(text.c_str() + text.size() - tail_length, tail) == 0;
}

std::string program_file_for_cache(const std::string& program, int argc,
                                   char* const* argv) {
  static const char kRunner[] = "tukl";
  static const char kArchiveSuffix[] = ".tuk";
  const size_t runner_length = sizeof kRunner - 1;
  // The runner matches only as a whole final component. "tukl" and "/opt/TUKL" match, but
  // "/opt/mytukl" does not, because the character before the tail must be a separator.
  bool is_runner =
      ends_with_ignoring_case(program, kRunner, runner_length) &&
      (program.size() == runner_length ||
       program[program.size() - runner_length - 1] == kDirSeparator);
  if (is_runner && argc > 1 && argv[1] &&
      ends_with_ignoring_case(argv[1], kArchiveSuffix, sizeof kArchiveSuffix - 1))
    return argv[1];
  return program;
}

// "temp-<pid>", or "temp-<pid>-<n>" with the first n whose name is free.
// Stops at the first failure other than a taken name and returns the name
// tried last; creating it again then reports that failure.
static std::string make_temp_directory(const std::string& user_directory) {
  std::string stem = join_native_path(user_directory, "temp-" + std::to_string(process_id()));
  std::string path = stem;
  // The loop stops at success or at any error other than EEXIST. With pid 42 and both "temp-42"
  // and "temp-42-1" taken, it creates "temp-42-2".
  for (unsigned long n = 1; make_directory(path) == EEXIST; ++n)
    path = stem + "-" + std::to_string(n);
  return path;
}

std::optional<std::string> resolve_private_directory(int argc, char* const* argv,
                                                     std::string* error) {
  if (const char* given = non_empty_variable("TUK_TEMP")) {
    std::string directory = given;
    // An inherited directory is still put first on the library search path, as a newly chosen one
    // is.
    prepend_library_path(directory.c_str());
    return directory;
  }

  std::string user_suffix = "tuk-" + hex_user_name(current_user_name());
  std::optional<std::string> base = find_base_directory();
  if (!base)
    return std::nullopt;
  std::string user_directory = join_native_path(*base, user_suffix);
  // The result is ignored. An existing directory, or one still missing after a failed create, is
  // left for the safety check below to judge.
  make_directory(user_directory);
  // The user directory sits in a directory that everyone can write to:
  // only one that this user alone controls may hold files that get run.
  if (!user_directory_is_safe(user_directory)) {
    *error = "private subdirectory " + user_directory +
             " is unsafe (please remove it and retry your operation)";
    return std::nullopt;
  }

  const char* argv0 = (argc > 0 && argv[0]) ? argv[0] : "";
  const char* path = env_lookup("PATH");
  std::string program = path ? locate_program(argv0, path) : std::string(argv0);
  std::string program_file = program_file_for_cache(program, argc, argv);

  std::string directory;
  std::string cache_name;
  // In clean mode, or when no cache name can be read, a per-process temp directory is used.
  // TUK_CLEAN=1 marks that directory as clean for the stages that run later.
  if (!clean_mode() && read_cache_name(program_file, &cache_name)) {
    directory = join_native_path(user_directory, "cache-" + cache_name);
  } else {
    env_assign("TUK_CLEAN", "1");
    directory = make_temp_directory(user_directory);
  }
  env_assign("TUK_TEMP", directory.c_str());
  prepend_library_path(directory.c_str());
  return directory;
}
