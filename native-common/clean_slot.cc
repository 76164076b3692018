#include "native-common/clean_slot.h"

// Seventeen magic characters and 15 blanks fill the 32 bytes before the terminator.
__attribute__((used)) char tuk_clean_slot[kCleanSlotSize] =
    "__ENV_TUK_CLEAN__               ";

void read_clean_slot(char copy[kCleanSlotSize]) {
  // Through the volatile pointer each byte is an actual load from memory.
  const volatile char* slot = tuk_clean_slot;
  for (size_t i = 0; i < kCleanSlotSize; ++i)
    copy[i] = slot[i];
  copy[kCleanSlotSize - 1] = '\0';
}
