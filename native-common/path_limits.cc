/*
 * Holds one process-wide path buffer size, starting at the launcher's 32767 and changed only
 * through set_path_buffer_size.
 */
#include "native-common/path_limits.h"

static size_t g_path_buffer_size = kLauncherPathBufferSize;

size_t path_buffer_size() { return g_path_buffer_size; }

void set_path_buffer_size(size_t bytes) { g_path_buffer_size = bytes; }
