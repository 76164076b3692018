/*
 * Tests the naming helpers directly and resolve_private_directory end to end. The fixture clears
 * every variable that resolution reads and sets USER to "ab", so the user directory is "tuk-6162"
 * under a scratch base named by TUK_TMPDIR. A second scratch directory holds the program files.
 * The cases cover an inherited TUK_TEMP, cache names taken from file contents, the runner rule,
 * clean-mode temp names that are already taken, and unsafe user directories.
 */
#include "native-common/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "native-common/env.h"
#include "native-common/test_support.h"

TEST(PrivateDirectoryNamesTest, HexUserName) {
  EXPECT_EQ("6162", hex_user_name("ab"));
  EXPECT_EQ("53595354454d", hex_user_name("SYSTEM"));
  // The space, the separator and the non-ASCII bytes are encoded like any other byte, so no
  // separator reaches the directory name.
  EXPECT_EQ("c3a9202f", hex_user_name("\xc3\xa9 /"));  // nothing dropped
  EXPECT_EQ("", hex_user_name(""));
}

TEST(PrivateDirectoryNamesTest, JoinAddsOneSeparator) {
  EXPECT_EQ("/tmp/tuk-61", join_native_path("/tmp", "tuk-61"));
  EXPECT_EQ("/tmp/tuk-61", join_native_path("/tmp/", "tuk-61"));
  // The root already ends in a separator, so no second one is added.
  EXPECT_EQ("/tuk-61", join_native_path("/", "tuk-61"));
}

class PrivateDirectoryTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    // Every variable that the resolution or the program search reads starts unset, so the host
    // environment cannot pick the base or the program.
    for (const char* name : {"TUK_TEMP", "TUK_CLEAN", "TUK_TMPDIR", "TMPDIR", "TEMPDIR",
                             "TEMP", "TMP", "PATH", "USERNAME", "LD_LIBRARY_PATH"})
      Set(name, nullptr);
    Set("USER", "ab");
    Set("TUK_TMPDIR", base_.path().c_str());
  }

  // Resolves for a program started as `argv`, expecting success.
  std::string Resolve(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::string error;
    std::optional<std::string> dir =
        resolve_private_directory(static_cast<int>(args.size()), argv.data(), &error);
    EXPECT_EQ("", error);
    return dir.value_or("<none>");
  }

  // "tuk-" plus the hex of USER "ab": 'a' is 61 and 'b' is 62.
  std::string UserDir() const { return base_ / "tuk-6162"; }

  ScratchDir base_;
  ScratchDir programs_;
};

TEST_F(PrivateDirectoryTest, UserName) {
  EXPECT_EQ("ab", current_user_name());
  Set("USER", "");
  Set("USERNAME", "Bob");
  EXPECT_EQ("Bob", current_user_name());
  Set("USERNAME", nullptr);
  EXPECT_EQ("SYSTEM", current_user_name());
}

TEST_F(PrivateDirectoryTest, BaseDirectorySearch) {
  ScratchDir dir;
  write_file(dir / "file", "x");
  mkdir((dir / "closed").c_str(), 0500);
  Set("TUK_TMPDIR", (dir / "file").c_str());  // a file: passed over
  Set("TMPDIR", "");                           // empty: passed over
  Set("TEMPDIR", (dir / "missing").c_str());
  if (geteuid() != 0) {  // root may write anywhere
    Set("TEMP", (dir / "closed").c_str());
    EXPECT_FALSE(is_writable_directory(dir / "closed"));
  }
  Set("TMP", (dir.path() + "/").c_str());
  // Every earlier variable is passed over, so TMP wins and is returned exactly as set, trailing
  // separator included.
  EXPECT_EQ(dir.path() + "/", find_base_directory().value_or("<none>"));
  EXPECT_TRUE(is_writable_directory(dir.path() + "/"));

  Set("TMP", nullptr);
  // With every variable unusable, the first fallback wins, so this check needs a writable "/tmp".
  EXPECT_EQ("/tmp", find_base_directory().value_or("<none>"));

  // A base with a trailing separator gets no second one.
  Set("TUK_TMPDIR", (base_.path() + "/").c_str());
  write_file(programs_ / "prog", "abc");
  // The joined path shows that the base's trailing separator is not doubled. The cache name is the
  // same one the cache test expects for a plain file holding "abc".
  EXPECT_EQ(UserDir() + "/cache-a9993e364706816aba3e25717850c26c9cd0d89d",
            Resolve({programs_ / "prog"}));
}

TEST_F(PrivateDirectoryTest, GivenTukTempIsTheAnswer) {
  Set("TUK_TEMP", "/some/where");
  Set("LD_LIBRARY_PATH", "/usr/lib");
  EXPECT_EQ("/some/where", Resolve({"prog"}));
  EXPECT_EQ("/some/where:/usr/lib", Get("LD_LIBRARY_PATH"));
  // An inherited TUK_TEMP returns before the user directory is created.
  EXPECT_FALSE(exists(UserDir()));
}

// Builds the tail that packed files carry in these tests: the cache name padded with nulls to 41
// bytes, "CACHE", four fixed bytes and a text line. Names longer than 41 characters cannot be used
// here.
static std::string trailer(const std::string& cache_name) {
  std::string field = cache_name + std::string(41 - cache_name.size(), '\0');
  return field + "CACHE" + std::string("\0\0\0\x40", 4) + "\nTUK.pm\n";
}

TEST_F(PrivateDirectoryTest, CacheNameFromTrailerOrDigest) {
  const std::string kName = "8bcefa37a84ef3177ee7dccb5daea13435672c8f";
  write_file(programs_ / "packed", std::string(70000, 'x') + trailer(kName));
  write_file(programs_ / "plain", "abc");
  write_file(programs_ / "tukl", "abc");
  write_file(programs_ / "app.TUK", "archive" + trailer("fromapp"));
  write_file(programs_ / "app.zip", "archive" + trailer("fromzip"));
  write_file(programs_ / "xtukl", "abc");
  const std::string kAbcDigest = "a9993e364706816aba3e25717850c26c9cd0d89d";

  // Only argument 1 of the runner "tukl" supplies its own cache name, and only when it ends in
  // ".tuk" in any letter case. "app.zip", "xtukl" and a runner with no argument all fall back to
  // the program file's own name.
  struct Case {
    std::vector<std::string> argv;
    std::string cache_name;
  } cases[] = {
      {{programs_ / "packed", "arg"}, kName},
      {{programs_ / "plain"}, kAbcDigest},
      {{programs_ / "tukl", programs_ / "app.TUK"}, "fromapp"},
      {{programs_ / "tukl", programs_ / "app.zip"}, kAbcDigest},
      {{programs_ / "xtukl", programs_ / "app.TUK"}, kAbcDigest},
      {{programs_ / "tukl"}, kAbcDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : ""));
    std::string expected = UserDir() + "/cache-" + c.cache_name;
    EXPECT_EQ(expected, Resolve(c.argv));
    EXPECT_EQ(expected, Get("TUK_TEMP"));
    EXPECT_EQ(expected, Get("LD_LIBRARY_PATH"));
    EXPECT_EQ("<unset>", Get("TUK_CLEAN"));
    EXPECT_FALSE(exists(expected)) << "the run sequence creates it";
    Set("TUK_TEMP", nullptr);
    Set("LD_LIBRARY_PATH", nullptr);
  }
  struct stat st;
  // The user directory created by resolution must be a real directory with mode exactly 0700; the
  // mask keeps only the type and permission bits.
  ASSERT_EQ(0, lstat(UserDir().c_str(), &st));
  EXPECT_EQ(040700u, st.st_mode & 0170777);
}

TEST(PrivateDirectoryRunnerTest, RunnerRule) {
  char tuk[] = "app.tuk", zip[] = "app.zip", prog[] = "x";
  char* with_tuk[] = {prog, tuk, nullptr};
  char* with_zip[] = {prog, zip, nullptr};
  // argv[0] plays no part; only the located program and argv[1] count, and the runner name matches
  // without letter case.
  EXPECT_EQ("app.tuk", program_file_for_cache("tukl", 2, with_tuk));
  EXPECT_EQ("app.tuk", program_file_for_cache("/opt/TUKL", 2, with_tuk));
  EXPECT_EQ("/opt/tukl", program_file_for_cache("/opt/tukl", 2, with_zip));
  EXPECT_EQ("/opt/mytukl", program_file_for_cache("/opt/mytukl", 2, with_tuk));
  // With argc 1, argument 1 is not looked at, even though the array holds one.
  EXPECT_EQ("/opt/tukl", program_file_for_cache("/opt/tukl", 1, with_tuk));
}

TEST_F(PrivateDirectoryTest, CleanModeMakesAFreshTempDirectory) {
  Set("TUK_CLEAN", "1");
  std::string temp = UserDir() + "/temp-" + std::to_string(getpid());
  EXPECT_EQ(temp, Resolve({programs_ / "missing"}));
  EXPECT_TRUE(exists(temp));
  EXPECT_TRUE(clean_mode());

  // Names left over from earlier processes with the same id are skipped.
  Set("TUK_TEMP", nullptr);
  mkdir((temp + "-1").c_str(), 0700);
  // "temp-<pid>" from the first resolution and "-1" made here are both taken, so the loop settles
  // on "-2".
  EXPECT_EQ(temp + "-2", Resolve({programs_ / "missing"}));
  EXPECT_EQ(temp + "-2", Get("TUK_TEMP"));
}

// A program file that cannot be read still gets a directory of its own,
// marked for the script host as clean, while this process's clean flag
// keeps the false it was decided with.
TEST_F(PrivateDirectoryTest, UnreadableProgramFallsBackToTempDirectory) {
  std::string temp = UserDir() + "/temp-" + std::to_string(getpid());
  EXPECT_EQ(temp, Resolve({"no-such-program"}));
  EXPECT_EQ("1", Get("TUK_CLEAN"));
  EXPECT_FALSE(clean_mode());
}

TEST_F(PrivateDirectoryTest, UnsafeUserDirectoryIsRefused) {
  ScratchDir elsewhere;
  struct Case {
    const char* what;
    bool needs_root;
    // Each arrange call leaves at the user directory's path one state that user_directory_is_safe
    // must reject.
    std::function<void(const std::string&)> arrange;
  } cases[] = {
      {"open to everyone", false,
       [](const std::string& dir) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0777);
       }},
      {"group may read", false,
       [](const std::string& dir) {
         mkdir(dir.c_str(), 0700);
         chmod(dir.c_str(), 0740);
       }},
      {"symbolic link to a private directory", false,
       [&](const std::string& dir) { symlink(elsewhere.path().c_str(), dir.c_str()); }},
      {"a file", false, [](const std::string& dir) { write_file(dir, ""); }},
      {"owned by another user", true,
       [](const std::string& dir) {
         // Changing the owner to another user needs root, hence needs_root; the result of chown is
         // deliberately discarded.
         mkdir(dir.c_str(), 0700);
         (void)!chown(dir.c_str(), 65534, 65534);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0)
      continue;
    // Each case gets a fresh base, because every arrangement leaves something at "tuk-6162".
    ScratchDir base;
    Set("TUK_TMPDIR", base.path().c_str());
    Set("TUK_TEMP", nullptr);
    std::string user_dir = base / "tuk-6162";
    c.arrange(user_dir);
    std::string program = programs_ / "prog";
    write_file(program, "abc");
    char* argv[] = {&program[0], nullptr};
    std::string error;
    EXPECT_FALSE(resolve_private_directory(1, argv, &error).has_value());
    EXPECT_EQ("private subdirectory " + user_dir +
                  " is unsafe (please remove it and retry your operation)",
              error);
    // A refused directory is never exported.
    EXPECT_EQ("<unset>", Get("TUK_TEMP"));
  }
}
