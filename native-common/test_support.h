// Shared fixtures of the native tests: a process environment restored after
// each test, a scratch directory removed after it, and small file helpers.
#ifndef TUK_NATIVE_COMMON_TEST_SUPPORT_H_
#define TUK_NATIVE_COMMON_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A scratch directory under the system's temporary directory.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Tests that change the environment or the clean flag: both are put back
// as they were after each test.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets NAME=VALUE, or removes NAME when `value` is null.
  static void Set(const char* name, const char* value);
  // The value of NAME, or "<unset>".
  static std::string Get(const char* name);

 private:
  std::vector<std::string> saved_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

#endif  // TUK_NATIVE_COMMON_TEST_SUPPORT_H_
