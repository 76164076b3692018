// The PE subsystem value (console or windowed) of a Windows launcher image,
// which a freshly written script host takes over so that both run under the
// same subsystem. An ELF launcher has no such value and copies nothing.
#ifndef TUK_LAUNCHER_SUBSYSTEM_H_
#define TUK_LAUNCHER_SUBSYSTEM_H_

#include <stdio.h>

#include <string>

// Offset of the Subsystem field from the PE signature, the same for 32-bit
// and 64-bit images.
constexpr long kSubsystemFieldOffset = 92;

// Checks the headers of an open PE file and leaves it positioned at the
// Subsystem field. Each failed check prints "assertion failed: ..." and the
// positioning goes on regardless.
void seek_subsystem_field(FILE* file);

// Whether `path` begins with the "MZ" of a Windows executable.
bool is_pe_image(const std::string& path);

// Copies the 2-byte Subsystem value of `my_prog` into `my_perl`.
void copy_subsystem_value(const std::string& my_prog, const std::string& my_perl);

#endif  // TUK_LAUNCHER_SUBSYSTEM_H_
