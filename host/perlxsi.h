// The extension initialiser that the interpreter calls before it compiles
// the bootstrap: it registers the routines that exist before any extension
// library is loaded.
#ifndef TUK_HOST_PERLXSI_H_
#define TUK_HOST_PERLXSI_H_

#include "host/perl_embed.h"

void xs_init(pTHX);

#endif  // TUK_HOST_PERLXSI_H_
