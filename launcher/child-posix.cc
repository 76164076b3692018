#include "launcher/child.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The child to pass signals to; 0 while there is none that may receive one.
static volatile sig_atomic_t g_child_pid = 0;

static void forward_signal(int signal_number) {
  pid_t child = g_child_pid;
  if (child > 0)
    kill(child, signal_number);
}

static sigset_t forwarded_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kForwardedSignals)
    sigaddset(&set, signal_number);
  return set;
}

// Forwards each signal that the launcher was not told to ignore; an ignored
// one stays ignored, for the child too.
static void install_forwarding(const sigset_t& forwarded) {
  for (int signal_number : kForwardedSignals) {
    struct sigaction current;
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN)
      continue;
    struct sigaction forward = {};
    forward.sa_handler = forward_signal;
    forward.sa_mask = forwarded;
    forward.sa_flags = SA_RESTART;
    sigaction(signal_number, &forward, nullptr);
  }
}

ChildOutcome run_child(const std::string& program, char* const* argv) {
  ChildOutcome outcome;
  // Signals wait until the child's id is known; the child starts with the
  // signal mask the launcher was given.
  sigset_t forwarded = forwarded_set();
  sigset_t original;
  sigprocmask(SIG_BLOCK, &forwarded, &original);
  install_forwarding(forwarded);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &original);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child;
  int error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return outcome;
  outcome.started = true;

  g_child_pid = child;
  sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);
  // Wait without reaping: while the child is a zombie its id cannot be
  // given to another process, so a signal forwarded meanwhile is safe.
  siginfo_t info;
  while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  // From here on the launcher finishes its clean-up undisturbed.
  sigprocmask(SIG_BLOCK, &forwarded, nullptr);
  g_child_pid = 0;

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    outcome.signal = WTERMSIG(status);
  else
    outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

void exit_like_child(const ChildOutcome& outcome) {
  if (!outcome.started)
    exit(-1);
  if (outcome.signal == 0)
    exit(outcome.exit_code);

  // The child's crash has been reported by its own core dump, if any.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(outcome.signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, outcome.signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(outcome.signal);
  _exit(128 + outcome.signal);
}
