/*
 * Takes copies of the process environment and writes the difference between two of them into the
 * interpreter's %ENV, so variables that native code set or removed become visible to Perl code.
 */
#include <string.h>

#include <map>
#include <string>

#include "native-common/platform.h"

#include "host/perl_environment.h"

EnvironmentSnapshot snapshot_environment() {
  EnvironmentSnapshot snapshot;
  char** environment = platform_environment();
  for (int i = 0; environment && environment[i]; ++i) {
    const char* entry = environment[i];
    // The name ends at the first '=', so the value may contain '='. An entry without '=' is
    // skipped, and for a duplicate name emplace keeps the first value.
    const char* equals = strchr(entry, '=');
    if (equals)
      snapshot.emplace(std::string(entry, equals - entry), equals + 1);
  }
  return snapshot;
}

void publish_environment_changes(pTHX_ const EnvironmentSnapshot& before) {
  EnvironmentSnapshot after = snapshot_environment();
  HV* env = GvHVn(PL_envgv);
  // Stores and deletes go through %ENV's own magic, which assigns the
  // process environment again: the same values, so nothing changes there.
  for (const auto& [name, value] : after) {
    auto old = before.find(name);
    // Unchanged variables are skipped, so only additions and changes are stored.
    if (old != before.end() && old->second == value)
      continue;
    // Passing 1 creates the %ENV slot for a name that is new.
    SV** slot = hv_fetch(env, name.data(), static_cast<I32>(name.size()), 1);
    if (slot)
      sv_setpvn_mg(*slot, value.data(), value.size());
  }
  for (const auto& entry : before) {
    const std::string& name = entry.first;
    // A name gone from the process environment is deleted from %ENV as well.
    if (after.find(name) == after.end())
      (void)hv_delete(env, name.data(), static_cast<I32>(name.size()), G_DISCARD);
  }
}
