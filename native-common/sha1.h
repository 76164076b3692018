// SHA-1 (FIPS 180-4) over a stream of bytes: names the cache directory of
// an executable that carries no cache name of its own.
#ifndef TUK_NATIVE_COMMON_SHA1_H_
#define TUK_NATIVE_COMMON_SHA1_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

constexpr size_t kSha1DigestSize = 20;

struct Sha1 {
  uint32_t state[5];
  uint64_t total_bytes;
  unsigned char block[64];
  size_t block_used;
};

void sha1_start(Sha1* sha);
void sha1_add(Sha1* sha, const void* bytes, size_t length);
void sha1_finish(Sha1* sha, unsigned char digest[kSha1DigestSize]);

// The digest as 40 lowercase hexadecimal digits.
std::string sha1_hex(const unsigned char digest[kSha1DigestSize]);

#endif  // TUK_NATIVE_COMMON_SHA1_H_
