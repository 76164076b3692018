// The argument list the script host gives the interpreter: its own
// argument 0, "-e" with the bootstrap text, "--", then the user's
// arguments, and a null entry. "--" ends the interpreter's own options, so
// every user argument reaches the bootstrap's @ARGV as given, even one
// that looks like an interpreter option.
#ifndef TUK_HOST_INTERPRETER_ARGUMENTS_H_
#define TUK_HOST_INTERPRETER_ARGUMENTS_H_

#include <vector>

// Entries before the user's arguments: argument 0, "-e", the text, "--".
constexpr int kLeadingArgumentCount = 4;

// The list for a host started with `argc` and `argv`: argc + 3 entries and
// the null entry. The entries point at `argv`'s strings and at
// `bootstrap_text`, which must outlive the list. A host started without
// even an argument 0 gets the empty text there.
std::vector<char*> interpreter_arguments(int argc, char** argv,
                                         const char* bootstrap_text);

#endif  // TUK_HOST_INTERPRETER_ARGUMENTS_H_
