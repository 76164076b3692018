#include "host/perlxsi.h"

#include "host/boot.h"

EXTERN_C void boot_DynaLoader(pTHX_ CV* cv);
#ifdef WIN32
EXTERN_C void boot_Win32CORE(pTHX_ CV* cv);
#endif

void xs_init(pTHX) {
  // The interpreter records this as the routines' source file.
  static const char kFile[] = "perlxsi";
  // DynaLoader is linked into the interpreter library; every extension
  // library is loaded through it.
  newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, kFile);
#ifdef WIN32
  newXS("Win32CORE::bootstrap", boot_Win32CORE, kFile);
#endif
  newXS_flags("Internals::TUK::BOOT", XS_Internals_TUK_BOOT, "", "", 0);
}
