// The process environment as the launcher and the script host see it:
// lookup and assignment, the reset at start-up that keeps the user's Perl
// settings and stale TUK_* values away from the embedded interpreter, the
// clean flag, and the library search path.
#ifndef TUK_NATIVE_COMMON_ENV_H_
#define TUK_NATIVE_COMMON_ENV_H_

// The value of the variable named by `name` up to its first "=" (so
// "TUK_TEMP=abc" looks up TUK_TEMP), or null when it is not set. The
// result points into the environment: copy it before changing the
// environment. `index`, when given, receives the entry's position.
const char* env_lookup(const char* name, int* index = nullptr);

// Sets `name` to `value`; the empty value removes the variable. Returns 0,
// or -1 when memory ran out (environment unchanged).
int env_assign(const char* name, const char* value);

// Clears the inherited Perl and TUK_* variables, applies the TUK_GLOBAL_*
// overrides and the CLEAN slot, and sets TUK_INITIALIZED to "1".
void reset_environment();

// Whether this run is in clean mode: TUK_CLEAN set, not empty and not
// beginning with "0". Decided at the first call and fixed from then on.
bool clean_mode();
// Forgets the decided clean flag, so that the next `clean_mode` call looks
// at TUK_CLEAN again. For tests.
void forget_clean_mode();

// Puts `directory` in front of the dynamic loader's library search path,
// unless the path already lists it.
void prepend_library_path(const char* directory);

#endif  // TUK_NATIVE_COMMON_ENV_H_
