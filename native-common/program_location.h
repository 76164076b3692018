// Finding the path of the running executable, which names the private
// directory and is exported as TUK_PROGNAME.
#ifndef TUK_NATIVE_COMMON_PROGRAM_LOCATION_H_
#define TUK_NATIVE_COMMON_PROGRAM_LOCATION_H_

#include <string>

// The path of the running executable: the system's answer when it has one,
// else what `search_path_for_program` finds. Sets TUK_PROGNAME to it.
// `path_list` is the value of PATH, or null when PATH is not set; the
// search copies it before it changes the environment, so the value may be
// the environment's own.
std::string locate_program(const char* argv0, const char* path_list);

// The search without the system's answer: `argv0` itself when it names a
// directory; else the first PATH entry (other than the private directory
// of TUK_TEMP) holding an executable regular file of that name; else
// `argv0`. Sets TUK_PROGNAME to the result.
std::string search_path_for_program(const char* argv0, const char* path_list);

#endif  // TUK_NATIVE_COMMON_PROGRAM_LOCATION_H_
