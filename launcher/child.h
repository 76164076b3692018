// Running the script host as a child process and ending the launcher the
// way the child ended. Termination signals that reach the launcher while it
// waits are passed on to the child, and the launcher goes on waiting so that
// it can still clean up after it.
#ifndef TUK_LAUNCHER_CHILD_H_
#define TUK_LAUNCHER_CHILD_H_

#include <string>

struct ChildOutcome {
  bool started = false;  // false: the program could not be started
  int exit_code = 0;     // when it exited
  int signal = 0;        // when a signal ended it
};

// Starts `program` with `argv` (element 0 included, each element one
// argument, unchanged) and the current environment and standard streams,
// and waits for it to end.
ChildOutcome run_child(const std::string& program, char* const* argv);

// Ends the launcher with the child's exit code, or by the signal that ended
// the child (128 + its number if that does not end the launcher). A child
// that never started gives the spawn failure value -1, that is status 255.
[[noreturn]] void exit_like_child(const ChildOutcome& outcome);

#endif  // TUK_LAUNCHER_CHILD_H_
