// `Internals::TUK::BOOT`, the host's one routine in the interpreter. The
// bootstrap calls it first thing in its BEGIN block, when it is defined:
// it prepares the environment unless a launcher already did, sets $^X, $0
// and $TUK::Forge::VERSION, and settles and creates the private directory.
#ifndef TUK_HOST_BOOT_H_
#define TUK_HOST_BOOT_H_

#include "host/perl_embed.h"

// What $^X reads inside a packed program: there is no perl on disk to name.
constexpr char kPerlName[] = "perl";
// The packer's version, for modules that check it.
constexpr char kForgeVersion[] = "1.037";

XS_EXTERNAL(XS_Internals_TUK_BOOT);

#endif  // TUK_HOST_BOOT_H_
