/*
 * ScratchDir makes a unique directory with mkdtemp and deletes it with its contents when
 * destroyed. EnvironmentTest copies environ in SetUp and rebuilds the environment from that copy
 * in TearDown, resetting the clean mode both times.
 */
#include "native-common/test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "native-common/env.h"

extern char** environ;

ScratchDir::ScratchDir() {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and mkdtemp replaces the trailing XXXXXX inside `pattern`
  // itself.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/native-test-XXXXXX";
  char* made = mkdtemp(&pattern[0]);
  if (!made)
    abort();
  path_ = made;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Gives the owner full rights back first, so a test that locked the directory cannot stop its
  // removal; errors are ignored.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void EnvironmentTest::SetUp() {
  for (char** entry = environ; entry && *entry; ++entry)
    saved_.push_back(*entry);
  forget_clean_mode();
}

void EnvironmentTest::TearDown() {
  clearenv();
  for (const std::string& entry : saved_) {
    size_t equals = entry.find('=');
    // Splits at the first '=', so a value that itself holds '=' comes back whole.
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  forget_clean_mode();
}

void EnvironmentTest::Set(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

std::string EnvironmentTest::Get(const char* name) {
  const char* value = getenv(name);
  return value ? value : "<unset>";
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // Uses lstat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}
