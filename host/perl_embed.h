// The interpreter library's embedding interface, included in one place.
// Its headers define many short macros (PL_*, aTHX, croak, Copy...), so
// every file includes this after all the standard headers it needs, and
// only files that talk to the interpreter include it at all.
#ifndef TUK_HOST_PERL_EMBED_H_
#define TUK_HOST_PERL_EMBED_H_

#define PERL_NO_GET_CONTEXT
#include <EXTERN.h>
#include <perl.h>
#include <XSUB.h>

#endif  // TUK_HOST_PERL_EMBED_H_
