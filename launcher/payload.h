// The payload table: the files the launcher carries and writes into the
// private directory, generated at build time from the payload files (see
// tools/gen_payload.pl). Entry 0 is always the script host; the table ends
// with an entry whose name is null.
#ifndef TUK_LAUNCHER_PAYLOAD_H_
#define TUK_LAUNCHER_PAYLOAD_H_

#include <stdint.h>

constexpr uint32_t kPayloadChunkSize = 32768;

// A piece of a file: kPayloadChunkSize bytes, except the last piece of a
// file, which holds the rest. A chunk of length 0 ends the list.
struct PayloadChunk {
  uint32_t length;
  const unsigned char* bytes;
};

struct PayloadEntry {
  const char* name;  // file name without directory
  uint32_t size;     // sum of the chunk lengths
  const PayloadChunk* chunks;
};

extern const PayloadEntry tuk_payload_table[];

#endif  // TUK_LAUNCHER_PAYLOAD_H_
