/*
 * Tests path_dirname and path_basename with "/" as the only separator. The cases cover repeated
 * and trailing separators, empty and null input, backslashes as ordinary characters, and the path
 * buffer limit past which no directory is returned.
 */
#include "native-common/paths.h"

#include <gtest/gtest.h>

#include "native-common/path_limits.h"

TEST(PathsTest, Dirname) {
  // "a/" gives "." because the trailing separator is skipped first, leaving the lone component
  // "a".
  struct Case {
    const char* path;
    const char* dirname;
  } cases[] = {
      {"/a/b", "/a"},      {"/a//b//", "/a"}, {"/a", "/"},   {"a/b", "a"},
      {"abc", "."},        {"/abc", "/"},     {"", "."},     {"/", "/"},
      {"///", "/"},        {"//abc", "/"},    {"a/", "."},   {"/tmp/.tmp/x", "/tmp/.tmp"},
      {"a\\b", "."},  // only "/" separates
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.dirname, path_dirname(c.path).value_or("<none>")) << c.path;
  EXPECT_EQ(".", path_dirname(nullptr).value_or("<none>"));
}

TEST(PathsTest, Basename) {
  struct Case {
    const char* path;
    const char* basename;
  } cases[] = {
      {"/a/b", "b"}, {"abc", "abc"}, {"/a/", ""}, {"a\\b", "a\\b"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.basename, path_basename(c.path)) << c.path;
}

// The directory part must fit a path buffer with its terminator; the
// script host's buffers are 261 bytes.
TEST(PathsTest, DirnameTooLongForPathBuffer) {
  set_path_buffer_size(kHostPathBufferSize);
  // 260 characters plus a terminator exactly fill the host's 261 bytes; one more character no
  // longer fits.
  std::string fits = "/" + std::string(259, 'd');  // 260 characters
  std::string too_long = fits + "d";
  EXPECT_EQ(fits, path_dirname((fits + "/x").c_str()).value_or("<none>"));
  EXPECT_FALSE(path_dirname((too_long + "/x").c_str()).has_value());
  // Restores the launcher's limit for later tests; under it the 261-character directory fits.
  set_path_buffer_size(kLauncherPathBufferSize);
  EXPECT_EQ(too_long, path_dirname((too_long + "/x").c_str()).value_or("<none>"));
}
