/*
 * Defines the one HostState that main and BOOT both read and fill.
 */
#include "host/host_state.h"

HostState g_host;
