/*
 * Tests the environment helpers. It covers lookup by the name's part before "=" and removal by
 * empty assignment. It covers how reset_environment ranks inherited variables, TUK_GLOBAL_*
 * overrides and a patched CLEAN slot. It also covers the once-only decision of clean_mode and
 * whole-entry matching in prepend_library_path. Get reports an unset variable as "<unset>".
 */
#include "native-common/env.h"

#include <string.h>

#include "native-common/clean_slot.h"
#include "native-common/test_support.h"

using EnvTest = EnvironmentTest;

TEST_F(EnvTest, LookupUsesTheNameUpToItsEqualsSign) {
  Set("TUK_TEMP", "/tmp/x");
  Set("TUK_TEMPDIR", "/tmp/y");
  EXPECT_STREQ("/tmp/x", env_lookup("TUK_TEMP=abc"));
  EXPECT_STREQ("/tmp/x", env_lookup("TUK_TEMP"));
  Set("TUK_TEMP", nullptr);
  // TUK_TEMPDIR is still set here, yet a lookup of TUK_TEMP must not find it.
  EXPECT_EQ(nullptr, env_lookup("TUK_TEMP"));  // TUK_TEMPDIR is no match
  EXPECT_EQ(nullptr, env_lookup("tuk_tempdir"));  // names are exact here
  EXPECT_EQ(nullptr, env_lookup(""));
  EXPECT_EQ(nullptr, env_lookup(nullptr));

  int index = -1;
  env_lookup("TUK_TEMPDIR", &index);
  // The index refers to this process's environ array.
  extern char** environ;
  EXPECT_STREQ("TUK_TEMPDIR=/tmp/y", environ[index]);
}

TEST_F(EnvTest, AssignEmptyValueRemoves) {
  EXPECT_EQ(0, env_assign("TUK_DEMO", "a b"));
  EXPECT_EQ("a b", Get("TUK_DEMO"));
  EXPECT_EQ(0, env_assign("TUK_DEMO", ""));
  EXPECT_EQ("<unset>", Get("TUK_DEMO"));
  // An empty name still gives 0.
  EXPECT_EQ(0, env_assign("", "refused"));
}

// Patches the CLEAN slot in memory as the packer patches it in the file.
class SlotPatch {
 public:
  explicit SlotPatch(const char* assignment) {
    // The whole slot is saved so that the destructor restores it and later cases start unpatched.
    memcpy(saved_, tuk_clean_slot, kCleanSlotSize);
    if (assignment)
      memcpy(tuk_clean_slot + kCleanSlotMagicLength, assignment, strlen(assignment));
  }
  ~SlotPatch() { memcpy(tuk_clean_slot, saved_, kCleanSlotSize); }

 private:
  char saved_[kCleanSlotSize];
};

TEST_F(EnvTest, ResetEnvironment) {
  const char* const kUnset = nullptr;
  // Each case traces reset_environment. A patched slot yields the text after "TUK_CLEAN=", padding
  // included. Any set TUK_GLOBAL_CLEAN, even "0" or empty, replaces the slot. A set
  // TUK_GLOBAL_TEMP skips both and leaves TUK_CLEAN cleared.
  struct Case {
    const char* what;
    const char* slot;  // patched text at offset 17, or null
    const char* global_temp;
    const char* global_clean;
    const char* expect_temp;
    const char* expect_clean;
  } cases[] = {
      {"nothing given", kUnset, kUnset, kUnset, "<unset>", "<unset>"},
      {"patched slot", "TUK_CLEAN=1    ", kUnset, kUnset, "<unset>", "1    "},
      {"global clean", kUnset, kUnset, "yes", "<unset>", "yes"},
      {"global clean 0 wins over the slot", "TUK_CLEAN=1    ", kUnset, "0", "<unset>", "0"},
      {"global temp wins over both", "TUK_CLEAN=1    ", "/x/y", "1", "/x/y", "<unset>"},
      {"empty global clean hides the slot", "TUK_CLEAN=1    ", kUnset, "", "<unset>",
       "<unset>"},
      {"slot needs exact case", "tuk_clean=1    ", kUnset, kUnset, "<unset>", "<unset>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotPatch patch(c.slot);
    for (const char* name : {"PERL5LIB", "PERLLIB", "PERL5OPT", "PERLIO", "TUK_SPAWNED",
                             "TUK_TEMP", "TUK_CLEAN", "TUK_DEBUG", "TUK_CACHE",
                             "TUK_PROGNAME"})
      Set(name, "inherited");
    // Starting from "2" shows that the reset overwrites TUK_INITIALIZED with "1".
    Set("TUK_INITIALIZED", "2");
    Set("TUK_GLOBAL_TEMP", c.global_temp);
    Set("TUK_GLOBAL_CLEAN", c.global_clean);

    reset_environment();

    EXPECT_EQ(c.expect_temp, Get("TUK_TEMP"));
    EXPECT_EQ(c.expect_clean, Get("TUK_CLEAN"));
    EXPECT_EQ("1", Get("TUK_INITIALIZED"));
    // TUK_TEMP and TUK_CLEAN are left out here because they were checked against the case above.
    for (const char* name : {"PERL5LIB", "PERLLIB", "PERL5OPT", "PERLIO", "TUK_SPAWNED",
                             "TUK_DEBUG", "TUK_CACHE", "TUK_PROGNAME"})
      EXPECT_EQ("<unset>", Get(name)) << name;
  }
}

TEST_F(EnvTest, ResetEnvironmentKeepsTmpdirAndAppliesGlobals) {
  Set("TUK_TMPDIR", "/mine");
  reset_environment();
  // TUK_TMPDIR is not in the cleared list, so the inherited value survives.
  EXPECT_EQ("/mine", Get("TUK_TMPDIR"));

  Set("TUK_GLOBAL_TMPDIR", "/global");
  Set("TUK_GLOBAL_DEBUG", "2");
  reset_environment();
  EXPECT_EQ("/global", Get("TUK_TMPDIR"));
  EXPECT_EQ("2", Get("TUK_DEBUG"));
  // The copy leaves the TUK_GLOBAL_* source in place.
  EXPECT_EQ("/global", Get("TUK_GLOBAL_TMPDIR"));
}

TEST_F(EnvTest, CleanModeIsDecidedOnceFromTukClean) {
  // " 1" counts as clean because only a leading "0" switches clean mode off.
  struct Case {
    const char* value;
    bool clean;
  } cases[] = {{"1", true},  {"yes", true}, {" 1", true},    {"1    ", true},
               {"0", false}, {"00", false}, {nullptr, false}};
  for (const Case& c : cases) {
    forget_clean_mode();
    Set("TUK_CLEAN", c.value);
    EXPECT_EQ(c.clean, clean_mode()) << (c.value ? c.value : "unset");
    // TUK_CLEAN is flipped to the opposite meaning, and the cached decision must stay.
    Set("TUK_CLEAN", c.clean ? "0" : "1");
    EXPECT_EQ(c.clean, clean_mode()) << "changed after the first call";
  }
}

TEST_F(EnvTest, PrependLibraryPath) {
  // Each case gives LD_LIBRARY_PATH before and after prepending "/p/temp-12", with ":" between
  // entries.
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {nullptr, "/p/temp-12"},
      {"", "/p/temp-12"},
      {"/usr/lib", "/p/temp-12:/usr/lib"},
      {"/a:/p/temp-12:/b", "/a:/p/temp-12:/b"},
      {"/p/temp-12", "/p/temp-12"},
      // Another directory that merely begins with the same text is no match.
      {"/p/temp-123", "/p/temp-12:/p/temp-123"},
  };
  for (const Case& c : cases) {
    Set("LD_LIBRARY_PATH", c.before);
    prepend_library_path("/p/temp-12");
    EXPECT_EQ(c.after, Get("LD_LIBRARY_PATH")) << (c.before ? c.before : "unset");
  }
}
