#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <optional>
#include <string>

#include "host/host_state.h"
#include "host/interpreter_arguments.h"
#include "native-common/env.h"
#include "native-common/private_directory.h"

#include "host/boot.h"
#include "host/perl_environment.h"

// Sets a scalar, creating it if need be, and runs its set magic (for $0
// that is what renames the process).
static void set_scalar(pTHX_ const char* name, const char* value) {
  SV* sv = get_sv(name, GV_ADD);
  sv_setpv_mg(sv, value);
}

// Only a launcher or an earlier reset leaves TUK_INITIALIZED at exactly
// "1"; anything else ("2" from a bootstrap that started this host, "1 ")
// means the environment is still the caller's and is reset now.
static void prepare_environment(pTHX) {
  const char* initialized = env_lookup("TUK_INITIALIZED");
  if (initialized && strcmp(initialized, "1") == 0)
    return;
  EnvironmentSnapshot before = snapshot_environment();
  reset_environment();
  publish_environment_changes(aTHX_ before);
}

// An interpreter that did not stop its option processing at "--" would
// have left "-e", the text and "--" in @ARGV: they are removed then, and
// only when all three are there.
static void drop_repeated_options(pTHX) {
  // The leading entries after argument 0.
  const int repeated = kLeadingArgumentCount - 1;
  AV* argv = get_av("ARGV", GV_ADD);
  for (int i = 0; i < repeated; ++i) {
    SV** element = av_fetch(argv, i, 0);
    if (!element)
      return;
    STRLEN length;
    const char* text = SvPV(*element, length);
    const char* expected = g_host.arguments[1 + i];
    if (length != strlen(expected) || memcmp(text, expected, length) != 0)
      return;
  }
  for (int i = 0; i < repeated; ++i)
    SvREFCNT_dec(av_shift(argv));
}

// TUK_TEMP as the launcher (or the user) gave it, else the native search,
// which also sets TUK_TEMP and TUK_PROGNAME and creates the user directory.
// The interpreter argument list stands in for the argument vector: its
// argument 1 is "-e", so the runner rule for "tukl app.tuk" never applies
// here. Then the directory is created; one that exists is fine. An empty
// result with `message` set is the fatal error to raise. On success errno
// is as before: the program's $! (and so the status of an uncaught die)
// must not start out as the "File exists" of an accepted directory.
static std::string settle_private_directory(pTHX_ std::string* message) {
  int saved_errno = errno;
  const char* given = env_lookup("TUK_TEMP");
  std::string directory;
  if (given && *given) {
    directory = given;
  } else {
    EnvironmentSnapshot before = snapshot_environment();
    std::string error;
    int count = static_cast<int>(g_host.arguments.size()) - 1;
    std::optional<std::string> resolved =
        resolve_private_directory(count, g_host.arguments.data(), &error);
    publish_environment_changes(aTHX_ before);
    if (!resolved) {
      *message = error.empty() ? "Unable to create cache directory" : error + "\n";
      return "";
    }
    directory = *resolved;
  }

  if (PerlDir_mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    char text[64];
    snprintf(text, sizeof text, " failed (errno=%i)\n", errno);
    *message = g_host.argv0 + ": creation of private cache subdirectory " + directory + text;
    return "";
  }
  errno = saved_errno;
  return directory;
}

XS_EXTERNAL(XS_Internals_TUK_BOOT) {
  dXSARGS;
  PERL_UNUSED_VAR(cv);
  PERL_UNUSED_VAR(items);

  // Under taint checks the values stored below are tainted like any other
  // outside input.
  TAINT;
  prepare_environment(aTHX);
  drop_repeated_options(aTHX);
  set_scalar(aTHX_ "\030", kPerlName);  // $^X
  const char* progname = env_lookup("TUK_PROGNAME");
  set_scalar(aTHX_ "0", progname ? progname : g_host.arguments[0]);
  set_scalar(aTHX_ "TUK::Forge::VERSION", kForgeVersion);
  TAINT_NOT;

  // croak leaves this function by a long jump: no C++ object may be alive
  // on this frame then, so the message moves into a mortal scalar first.
  SV* fatal = nullptr;
  {
    std::string message;
    std::string directory = settle_private_directory(aTHX_ &message);
    if (directory.empty())
      fatal = sv_2mortal(newSVpvn(message.data(), message.size()));
    else
      g_host.private_directory = directory;
  }
  if (fatal)
    croak_sv(fatal);
  XSRETURN_EMPTY;
}
