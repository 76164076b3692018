/*
 * Deletes a private directory at the end of a run, but only in clean mode and only when the
 * parent's name begins with "tuk-". remove_tree goes depth first: it empties and removes each
 * subdirectory, tries each file up to kDeleteAttempts times, then removes the directory itself.
 */
#include "native-common/cleanup.h"

#include <string.h>

#include <optional>
#include <vector>

#include "native-common/env.h"
#include "native-common/paths.h"
#include "native-common/platform.h"

void cleanup_private_directory(const std::string& private_directory) {
  // When the parent path does not fit a path buffer, nothing is removed.
  std::optional<std::string> parent = path_dirname(private_directory.c_str());
  if (!parent)
    return;
  const char* parent_name = path_basename(parent->c_str());
  // The prefix compare is case-sensitive, so "TUK-6162" does not qualify.
  if (clean_mode() && !private_directory.empty() &&
      strncmp(parent_name, "tuk-", 4) == 0)
    remove_tree(private_directory);
}

void remove_tree(const std::string& directory) {
  if (directory.empty())
    return;
  std::vector<std::string> names;
  if (!list_directory(directory, &names))
    return;
  for (const std::string& name : names) {
    std::string path = directory + kDirSeparator + name;
    if (is_directory_entry(path)) {
      remove_tree(path);
      continue;
    }
    // A file still there after 11 tries stays, and then the remove_directory calls for the
    // directories above it leave those directories too.
    for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
      if (delete_file(path))
        break;
    }
  }
  remove_directory(directory);
}
