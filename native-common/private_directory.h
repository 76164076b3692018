// Which private directory a run works in. The user directory (a base
// directory, "tuk-" and the hex user name) holds one "cache-<cache name>"
// directory per packed executable, kept between runs, and one
// "temp-<pid>[-<n>]" directory per clean-mode run. The decision is exported
// as TUK_TEMP so that the script host and the bootstrap never decide again.
#ifndef TUK_NATIVE_COMMON_PRIVATE_DIRECTORY_H_
#define TUK_NATIVE_COMMON_PRIVATE_DIRECTORY_H_

#include <optional>
#include <string>

// Each byte of `user_name` as two lowercase hexadecimal digits.
std::string hex_user_name(const std::string& user_name);

// The user name that names the user directory: USER, else USERNAME, else
// "SYSTEM".
std::string current_user_name();

// Whether `path` is an existing directory this process may write into.
bool is_writable_directory(const std::string& path);

// The first writable base directory among TUK_TMPDIR, TMPDIR, TEMPDIR,
// TEMP, TMP, "/tmp" and "."; nothing when none is.
std::optional<std::string> find_base_directory();

// `directory` and `name` with exactly one separator between them when
// `directory` already ends in one.
std::string join_native_path(const std::string& directory, const std::string& name);

// The file whose cache name names the private directory: the program
// itself, or argument 1 when the program is the runner "tukl" and argument 1
// names a ".tuk" file.
std::string program_file_for_cache(const std::string& program, int argc,
                                   char* const* argv);

// Decides the private directory (see above), sets TUK_TEMP and the library
// search path to it, and returns it. With TUK_TEMP already set, that is the
// answer. Creates the user directory and, in clean mode, the private
// directory; a cache-mode directory is left for the caller to create.
// Nothing is returned when no base directory is usable (`error` empty) or
// when the user directory is unsafe (`error` says so).
std::optional<std::string> resolve_private_directory(int argc, char* const* argv,
                                                     std::string* error);

#endif  // TUK_NATIVE_COMMON_PRIVATE_DIRECTORY_H_
