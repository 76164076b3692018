/*
 * Checks three things in a scratch directory. file_status drops one trailing separator while
 * leaving "/" as it is. rename_no_replace leaves both files untouched when the target exists.
 * make_directory creates a 0700 directory and returns EEXIST the second time.
 */
#include "native-common/platform.h"

#include <sys/stat.h>

#include "native-common/test_support.h"

TEST(PlatformTest, FileStatusIgnoresOneTrailingSeparator) {
  ScratchDir dir;
  write_file(dir / "file", "12345");
  FileStatus status;
  ASSERT_TRUE(file_status(dir / "file/", &status));
  EXPECT_TRUE(status.is_regular);
  EXPECT_EQ(5u, status.size);
  ASSERT_TRUE(file_status(dir.path() + "/", &status));
  EXPECT_TRUE(status.is_directory);
  ASSERT_TRUE(file_status("/", &status));
  EXPECT_TRUE(status.is_directory);
  EXPECT_FALSE(file_status(dir / "missing", &status));
  // A failed query must leave a default status, with nothing kept from the earlier successful
  // query.
  EXPECT_FALSE(status.is_directory || status.is_regular || status.size);
}

TEST(PlatformTest, RenameNeverReplaces) {
  ScratchDir dir;
  write_file(dir / "new", "new");
  write_file(dir / "old", "old");
  EXPECT_FALSE(rename_no_replace(dir / "new", dir / "old"));
  EXPECT_EQ("old", read_file(dir / "old"));
  EXPECT_TRUE(exists(dir / "new"));
  EXPECT_TRUE(rename_no_replace(dir / "new", dir / "free"));
  EXPECT_EQ("new", read_file(dir / "free"));
  EXPECT_FALSE(exists(dir / "new"));
}

TEST(PlatformTest, MakeDirectoryIsPrivateAndReportsTakenNames) {
  ScratchDir dir;
  EXPECT_EQ(0, make_directory(dir / "d"));
  EXPECT_EQ(EEXIST, make_directory(dir / "d"));
  struct stat st;
  ASSERT_EQ(0, stat((dir / "d").c_str(), &st));
  // This holds only when the process umask removes none of the owner bits.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_TRUE(user_directory_is_safe(dir / "d"));
  EXPECT_TRUE(user_directory_is_safe(dir / "missing"));
}
