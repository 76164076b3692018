// Removing a clean-mode private directory at the end of a run.
#ifndef TUK_NATIVE_COMMON_CLEANUP_H_
#define TUK_NATIVE_COMMON_CLEANUP_H_

#include <string>

// How often `remove_tree` tries to delete one file before leaving it.
constexpr int kDeleteAttempts = 11;

// Removes `private_directory` when the run is in clean mode and the
// directory lies in a user directory (its parent's name begins with
// "tuk-"); a directory named by the user elsewhere is never removed.
void cleanup_private_directory(const std::string& private_directory);

// Deletes `directory` with everything in it, as far as it can. Symbolic
// links are deleted, never followed. Nothing is reported.
void remove_tree(const std::string& directory);

#endif  // TUK_NATIVE_COMMON_CLEANUP_H_
