/*
 * Tests cleanup_private_directory for each combination of TUK_CLEAN and parent name. Tests
 * remove_tree on trees with dotted names, symbolic links pointing outside and an undeletable file.
 * Each cleanup case calls forget_clean_mode first, so the cached clean flag follows that case's
 * TUK_CLEAN.
 */
#include "native-common/cleanup.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "native-common/env.h"
#include "native-common/test_support.h"

using CleanupTest = EnvironmentTest;

TEST_F(CleanupTest, RemovesOnlyCleanDirectoriesInAUserDirectory) {
  // Removal needs a lowercase "tuk-" parent and a TUK_CLEAN that is set, non-empty and not
  // beginning with "0".
  struct Case {
    const char* parent;
    const char* clean;
    bool removed;
  } cases[] = {
      {"tuk-6162", "1", true},
      {"tuk-6162", "0", false},
      {"tuk-6162", nullptr, false},
      {"mine", "1", false},
      {"TUK-6162", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.parent) + " clean=" + (c.clean ? c.clean : "unset"));
    ScratchDir base;
    std::string dir = base / c.parent + "/temp-1";
    mkdir((base / c.parent).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    write_file(dir + "/file", "x");
    Set("TUK_CLEAN", c.clean);
    // Without this reset, the flag decided in the previous case would be reused.
    forget_clean_mode();
    cleanup_private_directory(dir);
    EXPECT_EQ(!c.removed, exists(dir));
    // The "tuk-" parent itself always stays.
    EXPECT_TRUE(exists(base / c.parent));
  }
}

TEST(RemoveTreeTest, RemovesEverythingWithoutFollowingLinks) {
  ScratchDir outside;
  write_file(outside / "keep", "precious");
  ScratchDir base;
  // Names beginning with dots check that no component is mistaken for "." or "..".
  std::string dir = base / ".tmp";  // a dotted component in the path
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/sub").c_str(), 0700);
  mkdir((dir + "/sub/.deeper").c_str(), 0700);
  write_file(dir + "/sub/.deeper/f", "x");
  write_file(dir + "/..dots", "x");
  write_file(dir + "/.hidden", "x");
  // One link to a directory and one to a file; following either would destroy outside/keep.
  ASSERT_EQ(0, symlink(outside.path().c_str(), (dir + "/link-to-dir").c_str()));
  ASSERT_EQ(0, symlink((outside / "keep").c_str(), (dir + "/sub/link-to-file").c_str()));

  remove_tree(dir);

  EXPECT_FALSE(exists(dir));
  EXPECT_TRUE(exists(base.path()));
  EXPECT_EQ("precious", read_file(outside / "keep"));
  // An empty path and a missing directory both return without effect.
  remove_tree("");
  remove_tree(base / "missing");
}

// Makes `file` impossible to delete: a directory without write access
// stops other users; root needs the immutable flag (where the file system
// has one). False when neither works here.
static bool make_undeletable(const std::string& file, bool undeletable) {
  // Without root, a directory with mode 0500 stops its entries from being unlinked. Root ignores
  // such permissions, so it needs the immutable flag instead.
  if (geteuid() != 0) {
    std::string dir = file.substr(0, file.rfind('/'));
    return chmod(dir.c_str(), undeletable ? 0500 : 0700) == 0;
  }
  int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Only FS_IMMUTABLE_FL changes; the file's other flags stay as read.
  flags = undeletable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

// A file that cannot be deleted stays, with the directories above it; the
// rest of the tree still goes.
TEST(RemoveTreeTest, LeavesWhatCannotBeDeleted) {
  ScratchDir base;
  std::string dir = base / "tree";
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/locked").c_str(), 0700);
  write_file(dir + "/locked/stuck", "x");
  write_file(dir + "/a", "x");
  write_file(dir + "/z", "x");
  if (!make_undeletable(dir + "/locked/stuck", true))
    GTEST_SKIP() << "no way to protect a file from deletion here";

  remove_tree(dir);

  // "a" and "z" go whatever the listing order, so one stuck file does not end the walk.
  EXPECT_TRUE(exists(dir + "/locked/stuck"));
  EXPECT_FALSE(exists(dir + "/a"));
  EXPECT_FALSE(exists(dir + "/z"));
  // Lifts the protection so the scratch directory can be removed.
  make_undeletable(dir + "/locked/stuck", false);
}
