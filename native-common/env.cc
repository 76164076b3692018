/*
 * Manages the process environment through the platform layer. reset_environment copies the CLEAN
 * slot first, then clears inherited Perl and TUK_* variables and copies TUK_GLOBAL_* overrides. It
 * uses the slot's patched TUK_CLEAN only when neither TUK_GLOBAL_TEMP nor TUK_GLOBAL_CLEAN is set.
 * clean_mode caches its answer in g_clean_flag, so TUK_CLEAN must be final before its first call.
 * prepend_library_path adds a directory to the loader path at most once.
 */
#include "native-common/env.h"

#include <string.h>

#include <string>

#include "native-common/clean_slot.h"
#include "native-common/platform.h"

const char* env_lookup(const char* name, int* index) {
  char** environment = platform_environment();
  if (!name || !environment)
    return nullptr;
  // Only the part before "=" is the key: "TUK_TEMP=abc" gives a key length of 8.
  size_t key_length = strcspn(name, "=");
  for (int i = 0; environment[i]; ++i) {
    const char* entry = environment[i];
    // Requiring "=" right after the key keeps a lookup of "TUK_TEMP" from matching
    // "TUK_TEMPDIR=...".
    if (platform_env_names_equal(entry, name, key_length) &&
        entry[key_length] == '=') {
      if (index)
        *index = i;
      return entry + key_length + 1;
    }
  }
  return nullptr;
}

int env_assign(const char* name, const char* value) {
  return platform_set_env(name, value);
}

// Sets `target` to the value of `source` when `source` is set (also when
// that value is empty, which then removes `target`). True when it was set.
static bool copy_variable(const char* source, const char* target) {
  const char* value = env_lookup(source);
  if (!value)
    return false;
  // The value points into the environment that the assignment changes, so it is copied first.
  env_assign(target, std::string(value).c_str());
  return true;
}

void reset_environment() {
  char slot[kCleanSlotSize];
  read_clean_slot(slot);

  static const char* const kCleared[] = {
      "PERL5LIB",    "PERLLIB",   "PERL5OPT",  "PERLIO",
      "TUK_INITIALIZED", "TUK_SPAWNED", "TUK_TEMP", "TUK_CLEAN",
      "TUK_DEBUG",   "TUK_CACHE", "TUK_PROGNAME",
  };
  for (const char* name : kCleared)
    env_assign(name, "");

  copy_variable("TUK_GLOBAL_DEBUG", "TUK_DEBUG");
  copy_variable("TUK_GLOBAL_TMPDIR", "TUK_TMPDIR");
  // Because of the short circuit, a set TUK_GLOBAL_TEMP means TUK_GLOBAL_CLEAN is never copied and
  // TUK_CLEAN stays cleared. An empty TUK_GLOBAL_CLEAN still counts as set and hides the slot.
  if (!copy_variable("TUK_GLOBAL_TEMP", "TUK_TEMP") &&
      !copy_variable("TUK_GLOBAL_CLEAN", "TUK_CLEAN")) {
    static const char kPatched[] = "TUK_CLEAN=";
    // The patched text follows the 17 magic characters. An unpatched slot has blanks there and
    // never matches. The value keeps its padding, for example "1    ".
    const char* assignment = slot + kCleanSlotMagicLength;
    if (strncmp(assignment, kPatched, sizeof kPatched - 1) == 0)
      env_assign("TUK_CLEAN", assignment + sizeof kPatched - 1);
  }
  env_assign("TUK_INITIALIZED", "1");
}

enum CleanFlag { kCleanUnknown, kCleanFalse, kCleanTrue };
static CleanFlag g_clean_flag = kCleanUnknown;

bool clean_mode() {
  if (g_clean_flag == kCleanUnknown) {
    const char* value = env_lookup("TUK_CLEAN");
    // Only the first character counts: "00" is off, " 1" is on.
    g_clean_flag = (value && *value && *value != '0') ? kCleanTrue : kCleanFalse;
  }
  return g_clean_flag == kCleanTrue;
}

void forget_clean_mode() { g_clean_flag = kCleanUnknown; }

// Whether `list` has `directory` as one of its entries. A whole-entry match:
// ".../temp-12" must not count as listed because ".../temp-123" is.
static bool lists_directory(const std::string& list, const std::string& directory) {
  size_t start = 0;
  // The `<=` also compares the empty entry after a trailing separator.
  while (start <= list.size()) {
    size_t end = list.find(kLibraryPathSeparator, start);
    if (end == std::string::npos)
      end = list.size();
    if (list.compare(start, end - start, directory) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

void prepend_library_path(const char* directory) {
  const char* current = env_lookup(kLibraryPathVariable);
  // An unset or empty path becomes just the directory, with no separator.
  if (!current || !*current) {
    env_assign(kLibraryPathVariable, directory);
    return;
  }
  std::string list = current;
  if (lists_directory(list, directory))
    return;
  std::string value = std::string(directory) + kLibraryPathSeparator + list;
  env_assign(kLibraryPathVariable, value.c_str());
}
