// The bootstrap script, compiled into the host at build time byte for byte
// from bootstrap/tuk.pl (tools/gen_bootstrap_text.pl) and ended by a NUL.
// Host variants for tests link another text under the same name.
#ifndef TUK_HOST_BOOTSTRAP_TEXT_H_
#define TUK_HOST_BOOTSTRAP_TEXT_H_

extern "C" const char tuk_bootstrap_text[];

#endif  // TUK_HOST_BOOTSTRAP_TEXT_H_
