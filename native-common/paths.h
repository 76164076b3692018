// Splitting native paths into directory part and last component, with the
// platform's directory separator only.
#ifndef TUK_NATIVE_COMMON_PATHS_H_
#define TUK_NATIVE_COMMON_PATHS_H_

#include <optional>
#include <string>

// The text after the last separator (a view into `path`), or all of `path`
// when it has none; empty when `path` ends in a separator.
const char* path_basename(const char* path);

// The directory part of `path` without trailing separators: "." for a
// single relative component or no path, "/" for a single component under
// the root. Nothing when the result would not fit a path buffer.
std::optional<std::string> path_dirname(const char* path);

#endif  // TUK_NATIVE_COMMON_PATHS_H_
