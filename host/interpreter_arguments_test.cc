/*
 * Checks that interpreter_arguments puts argument 0, "-e", the text and "--" before the user's
 * arguments and passes those on unchanged, and that a missing argument 0 becomes the empty text.
 * Each case builds a writable, null-ended argv from strings and compares the resulting list as
 * texts.
 */
#include "host/interpreter_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text of several lines, which the list must carry as one entry.
const char kText[] = "print 1;\n__END__\n";

// The list as texts, with "<null>" for the final entry.
std::vector<std::string> texts(const std::vector<char*>& list) {
  std::vector<std::string> result;
  for (char* entry : list)
    result.push_back(entry ? entry : "<null>");
  return result;
}

struct Case {
  const char* what;
  std::vector<std::string> argv;
  std::vector<std::string> expected;
};

TEST(InterpreterArgumentsTest, LeadingEntriesThenUserArgumentsUnchanged) {
  // The second case gives the user "-e", "--", an option and an empty argument: all stay after the
  // leading "--" exactly as given.
  const std::vector<Case> cases = {
      {"no user arguments", {"/tmp/cache/skysteer"},
       {"/tmp/cache/skysteer", "-e", kText, "--", "<null>"}},
      {"options and separators stay user arguments",
       {"skysteer", "-e", "--", "-x", "", "guide 1.5"},
       {"skysteer", "-e", kText, "--", "-e", "--", "-x", "", "guide 1.5", "<null>"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage = c.argv;
    std::vector<char*> argv;
    // storage owns the strings, and argv points into them like a real argument vector.
    for (std::string& arg : storage)
      argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    std::vector<char*> list =
        interpreter_arguments(static_cast<int>(storage.size()), argv.data(), kText);
    EXPECT_EQ(texts(list), c.expected) << c.what;
    // One argument gives 5 entries, and six give 10.
    EXPECT_EQ(list.size(), storage.size() + 3 + 1) << c.what << ": argc + 3 and the null";
    EXPECT_EQ(list[0], argv[0]) << c.what << ": argument 0 is the host's own";
    // The operands are pointers, so this passes only when the list holds kText itself.
    EXPECT_EQ(list[2], kText) << c.what << ": the text itself, not a copy";
  }
}

TEST(InterpreterArgumentsTest, NoArgumentZero) {
  char* argv[] = {nullptr};
  std::vector<char*> list = interpreter_arguments(0, argv, kText);
  EXPECT_EQ(texts(list), (std::vector<std::string>{"", "-e", kText, "--", "<null>"}));
}

}  // namespace
