// The size of the path buffers of the native utilities. The launcher keeps
// the default of 32767 bytes; the script host sets 261. The limit decides
// how long a module file name may be, where the PATH walk of
// `locate_program` gives up, and when `path_dirname` yields nothing.
#ifndef TUK_NATIVE_COMMON_PATH_LIMITS_H_
#define TUK_NATIVE_COMMON_PATH_LIMITS_H_

#include <stddef.h>

constexpr size_t kLauncherPathBufferSize = 32767;
constexpr size_t kHostPathBufferSize = 261;

// Bytes in a path buffer, terminator included: a path may have one less.
size_t path_buffer_size();
void set_path_buffer_size(size_t bytes);

#endif  // TUK_NATIVE_COMMON_PATH_LIMITS_H_
