/*
 * Splits paths on kDirSeparator only. path_dirname steps back over trailing separators, then the
 * last component, then the separators before it, and cuts there: "/a//b//" stops at index 2 and
 * gives "/a".
 */
#include "native-common/paths.h"

#include <string.h>

#include "native-common/path_limits.h"
#include "native-common/platform.h"

const char* path_basename(const char* path) {
  const char* last = strrchr(path, kDirSeparator);
  return last ? last + 1 : path;
}

std::optional<std::string> path_dirname(const char* path) {
  if (!path || !*path)
    return std::string(".");
  size_t i = strlen(path) - 1;
  while (i > 0 && path[i] == kDirSeparator)  // trailing separators
    --i;
  while (i > 0 && path[i] != kDirSeparator)  // the last component
    --i;
  // The index reaches 0 when no separator follows the first character: "abc" gives ".", while
  // "/abc" and "///" give "/".
  if (i == 0)
    return path[0] == kDirSeparator ? std::string(1, kDirSeparator) : std::string(".");
  while (i > 0 && path[i - 1] == kDirSeparator)  // separators before it
    --i;
  // For "//abc" only separators come before "abc", so the result is the root.
  if (i == 0)  // only separators before the last component: the root
    return std::string(1, kDirSeparator);
  // A result of i characters needs i + 1 bytes: 260 characters fit 261 bytes, 261 do not.
  if (i > path_buffer_size() - 1)
    return std::nullopt;
  return std::string(path, i);
}
