/*
 * Checks that locate_program prefers /proc/self/exe over both argv0 and PATH. Also walks
 * search_path_for_program past each kind of entry it skips: the private directory named by
 * TUK_TEMP, an empty entry, a non-executable file, a directory with the program's name, and an
 * entry too long for the current path buffer size.
 */
#include "native-common/program_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include "native-common/path_limits.h"
#include "native-common/test_support.h"

using ProgramLocationTest = EnvironmentTest;

TEST_F(ProgramLocationTest, SystemAnswerWins) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(self, locate_program("elsewhere/prog", "/bin:/usr/bin"));
  // Even a name that PATH would resolve loses to the system's answer.
  EXPECT_EQ(self, locate_program("ls", "/bin:/usr/bin"));
  EXPECT_EQ(self, Get("TUK_PROGNAME"));
}

static void make_program(const std::string& path, int mode) {
  write_file(path, "#!/bin/sh\n");
  chmod(path.c_str(), mode);
}

TEST_F(ProgramLocationTest, SearchOfPath) {
  ScratchDir dir;
  for (const char* sub : {"private", "plain", "hasdir", "good", "later"})
    mkdir((dir / sub).c_str(), 0755);
  make_program(dir / "private/prog", 0755);  // skipped: the private directory
  make_program(dir / "plain/prog", 0644);    // not executable
  mkdir((dir / "hasdir/prog").c_str(), 0755);  // not a regular file
  make_program(dir / "good/prog", 0755);
  make_program(dir / "later/prog", 0755);
  Set("TUK_TEMP", (dir / "private").c_str());

  // Every kind of skipped entry comes before "good//". "later" also holds the program, which shows
  // that the search stops at the first match.
  std::string path = dir / "private" + ":" + dir / "plain" + "::" + dir / "hasdir" +
                     ":" + dir / "good//" + ":" + dir / "later";
  // A name containing a separator, a list with only a non-executable file, and an empty list all
  // give back argv0 unchanged.
  struct Case {
    const char* argv0;
    std::string path_list;
    std::string expected;
  } cases[] = {
      {"prog", path, dir / "good/prog"},
      {"prog", dir / "plain", "prog"},
      {"sub/prog", path, "sub/prog"},
      {"prog", "", "prog"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, search_path_for_program(c.argv0, c.path_list.c_str()))
        << c.argv0 << " in " << c.path_list;
    EXPECT_EQ(c.expected, Get("TUK_PROGNAME"));
  }
  EXPECT_EQ("prog", search_path_for_program("prog", nullptr));
}

// The walk ends at the first entry whose candidate would not fit a path
// buffer, even when a later entry holds the program.
TEST_F(ProgramLocationTest, SearchEndsAtOverlongEntry) {
  ScratchDir dir;
  make_program(dir / "prog", 0755);
  std::string overlong = "/" + std::string(300, 'x');
  std::string list = overlong + ":" + dir.path();
  // The same list gives opposite answers under the two sizes. The host size must therefore be too
  // small for the overlong candidate, and the launcher size large enough.
  set_path_buffer_size(kHostPathBufferSize);
  EXPECT_EQ("prog", search_path_for_program("prog", list.c_str()));
  set_path_buffer_size(kLauncherPathBufferSize);
  EXPECT_EQ(dir / "prog", search_path_for_program("prog", list.c_str()));
}
