// Writing one payload entry into the private directory so that a reader
// never sees a partly written file: the bytes go to "NAME.PID" first and are
// renamed into place without replacing anything already there.
#ifndef TUK_LAUNCHER_EXTRACT_H_
#define TUK_LAUNCHER_EXTRACT_H_

#include <string>

#include "launcher/payload.h"

enum ExtractResult {
  kExtractFailed = 0,   // errno tells why
  kExtractWritten = 1,  // written by this call (or by a concurrent run)
  kExtractPresent = 2,  // a file of the right size was there: nothing written
};

// Writes `entry` as `directory`/`file_name`; `destination` receives that
// path in every case.
ExtractResult extract_payload_entry(const PayloadEntry& entry, const char* file_name,
                                    const std::string& directory,
                                    std::string* destination);

#endif  // TUK_LAUNCHER_EXTRACT_H_
