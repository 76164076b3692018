// What the script host keeps for the whole process, so that the main
// routine and `Internals::TUK::BOOT` (called from inside the interpreter)
// reach the same values: the argument list the interpreter was given, and
// the private directory once BOOT has settled it.
#ifndef TUK_HOST_HOST_STATE_H_
#define TUK_HOST_HOST_STATE_H_

#include <string>
#include <vector>

struct HostState {
  // The interpreter argument list (see interpreter_arguments.h); lives
  // until the process ends, as the interpreter keeps pointers into it.
  std::vector<char*> arguments;
  // The host's argument 0 as it was started, for messages: setting $0 may
  // write over the original string.
  std::string argv0;
  // Empty until `Internals::TUK::BOOT` settles it; read again at exit.
  std::string private_directory;
};

extern HostState g_host;

#endif  // TUK_HOST_HOST_STATE_H_
