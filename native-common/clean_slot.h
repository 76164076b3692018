// The CLEAN slot: 32 characters and a NUL in the program image, which the
// packer may patch in a copy of the executable from
// "__ENV_TUK_CLEAN__" and 15 blanks to "__ENV_TUK_CLEAN__TUK_CLEAN=" and a
// value of up to 5 characters padded with blanks. It lives in writable data
// and is read through a volatile access, so the compiler can never decide
// from the unpatched text what the slot says.
#ifndef TUK_NATIVE_COMMON_CLEAN_SLOT_H_
#define TUK_NATIVE_COMMON_CLEAN_SLOT_H_

#include <stddef.h>

constexpr size_t kCleanSlotSize = 33;
constexpr size_t kCleanSlotMagicLength = 17;  // "__ENV_TUK_CLEAN__"

extern char tuk_clean_slot[kCleanSlotSize];

// Copies the slot as the loaded image holds it, NUL included.
void read_clean_slot(char copy[kCleanSlotSize]);

#endif  // TUK_NATIVE_COMMON_CLEAN_SLOT_H_
