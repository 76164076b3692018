// The launcher: the native entry point of every packed executable. It
// writes the script host and the libraries it needs from its payload table
// into a private directory, runs the script host there with the user's
// arguments, and ends as the script host ended. It has no options of its
// own. Read top to bottom, this file is the whole run.
#include <errno.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/child.h"
#include "launcher/extract.h"
#include "launcher/payload.h"
#include "launcher/subsystem.h"
#include "native-common/cleanup.h"
#include "native-common/env.h"
#include "native-common/paths.h"
#include "native-common/platform.h"
#include "native-common/private_directory.h"
#include "native-common/program_location.h"

// What the launcher's own failures end it with.
constexpr int kLauncherFailure = 255;

int main(int argc, char** argv) {
  const char* argv0 = argv[0] ? argv[0] : "";

  // 1. Start from a known environment.
  reset_environment();

  // 2. Decide the private directory (exported as TUK_TEMP).
  std::string error;
  std::optional<std::string> private_dir = resolve_private_directory(argc, argv, &error);
  if (!private_dir) {
    if (!error.empty())
      fprintf(stderr, "%s: %s\n", argv0, error.c_str());
    return kLauncherFailure;
  }

  // 3. Create it; one that exists already is reused.
  int created = make_directory(*private_dir);
  if (created != 0 && created != EEXIST) {
    fprintf(stderr, "%s: creation of private cache subdirectory %s failed (errno= %i)\n",
            argv0, private_dir->c_str(), created);
    return kLauncherFailure;
  }

  // 4. Find this executable (also exported as TUK_PROGNAME).
  std::string my_prog = locate_program(argv0, env_lookup("PATH"));

  // 5, 6. Write the script host under this executable's own name.
  const char* host_name = path_basename(my_prog.c_str());
  std::string my_perl;
  switch (extract_payload_entry(tuk_payload_table[0], host_name, *private_dir, &my_perl)) {
    case kExtractFailed:
      fprintf(stderr, "%s: extraction of %s (custom Perl interpreter) failed (errno=%i)\n",
              argv0, my_perl.c_str(), errno);
      return kLauncherFailure;
    case kExtractWritten:
      if (is_pe_image(my_prog))
        copy_subsystem_value(my_prog, my_perl);
      break;
    case kExtractPresent:
      break;
  }

  // 7. Write the libraries under their own names; the first failure ends
  // the run, and what was written stays.
  for (const PayloadEntry* entry = tuk_payload_table + 1; entry->name; ++entry) {
    std::string destination;
    if (extract_payload_entry(*entry, entry->name, *private_dir, &destination) ==
        kExtractFailed) {
      fprintf(stderr, "%s: extraction of %s failed (errno=%i)\n", argv0,
              destination.c_str(), errno);
      return kLauncherFailure;
    }
  }

  // 8. The script host runs under its own path as argument 0; the other
  // arguments stay as they are.
  std::vector<char*> host_argv(argv, argv + argc);
  if (host_argv.empty())
    host_argv.push_back(nullptr);
  host_argv[0] = &my_perl[0];
  host_argv.push_back(nullptr);

  // 9. (Windows only: allow the script host to set the foreground window.)

  // 10. Tell the script host that a launcher waits for it and cleans up.
  env_assign("TUK_SPAWNED", "1");

  // 11. Run it and wait.
  ChildOutcome outcome = run_child(my_perl, host_argv.data());

  // 12. Remove a clean-mode private directory.
  cleanup_private_directory(*private_dir);

  // 13. End as the script host ended.
  exit_like_child(outcome);
}
