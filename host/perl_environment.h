// Keeping the interpreter's %ENV in step with the process environment.
// The interpreter copies the environment into %ENV once, before the
// bootstrap starts; the native utilities that `Internals::TUK::BOOT` runs
// change the process environment afterwards. Publishing those changes to
// %ENV lets the bootstrap take over what the host prepared (TUK_INITIALIZED
// of 1, TUK_TEMP, TUK_PROGNAME) instead of deciding everything again.
#ifndef TUK_HOST_PERL_ENVIRONMENT_H_
#define TUK_HOST_PERL_ENVIRONMENT_H_

#include <map>
#include <string>

#include "host/perl_embed.h"

using EnvironmentSnapshot = std::map<std::string, std::string>;

// Every NAME=VALUE of the process environment.
EnvironmentSnapshot snapshot_environment();

// Puts into %ENV every variable that was added, changed or removed since
// `before` was taken.
void publish_environment_changes(pTHX_ const EnvironmentSnapshot& before);

#endif  // TUK_HOST_PERL_ENVIRONMENT_H_
