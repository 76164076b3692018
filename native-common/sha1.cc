/*
 * Computes a SHA-1 digest incrementally. sha1_start loads the initial state, sha1_add gathers
 * input into 64-byte blocks and compresses each full block, and sha1_finish pads the input,
 * appends the bit length and writes the 20-byte digest. sha1_hex spells a digest in lowercase hex.
 * The order is start, any number of adds, then one finish. Because finish changes the state, a
 * Sha1 needs sha1_start again before reuse.
 */
#include "native-common/sha1.h"

#include <string.h>

// Callers pass only 1, 5 or 30; a shift by 0 or by 32 would be undefined.
static uint32_t rotate_left(uint32_t value, int bits) {
  return (value << bits) | (value >> (32 - bits));
}

static void process_block(uint32_t state[5], const unsigned char block[64]) {
  uint32_t w[80];
  // Each group of four input bytes is read as a big-endian word.
  for (int t = 0; t < 16; ++t) {
    w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) |
           (uint32_t(block[4 * t + 2]) << 8) | uint32_t(block[4 * t + 3]);
  }
  for (int t = 16; t < 80; ++t)
    w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t temp = rotate_left(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = temp;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void sha1_start(Sha1* sha) {
  static const uint32_t kInitial[5] = {0x67452301, 0xefcdab89, 0x98badcfe,
                                       0x10325476, 0xc3d2e1f0};
  memcpy(sha->state, kInitial, sizeof kInitial);
  sha->total_bytes = 0;
  sha->block_used = 0;
}

void sha1_add(Sha1* sha, const void* bytes, size_t length) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  // The count includes the padding bytes that sha1_finish adds later, but sha1_finish reads the
  // bit length before it adds them.
  sha->total_bytes += length;
  while (length > 0) {
    size_t take = sizeof sha->block - sha->block_used;
    if (take > length)
      take = length;
    memcpy(sha->block + sha->block_used, in, take);
    sha->block_used += take;
    in += take;
    length -= take;
    if (sha->block_used == sizeof sha->block) {
      process_block(sha->state, sha->block);
      sha->block_used = 0;
    }
  }
}

void sha1_finish(Sha1* sha, unsigned char digest[kSha1DigestSize]) {
  uint64_t total_bits = sha->total_bytes * 8;
  // Padding: one 1 bit, zeros up to 56 bytes into a block, then the
  // message length in bits, big-endian.
  static const unsigned char kOneBit = 0x80;
  static const unsigned char kZeros[64] = {};
  sha1_add(sha, &kOneBit, 1);
  // After the 0x80 byte, zeros fill the block up to 56 bytes, leaving 8 for the length. With 60
  // bytes used, 64+56-60 = 60 zeros bring the total to 120, which wraps to 56 in a new block.
  size_t zeros = (sha->block_used <= 56) ? 56 - sha->block_used
                                         : 64 + 56 - sha->block_used;
  sha1_add(sha, kZeros, zeros);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<unsigned char>(total_bits >> (56 - 8 * i));
  // This add completes the final block exactly, so it is compressed and the state holds the
  // finished hash.
  sha1_add(sha, length, sizeof length);

  // Each state word is written big-endian, from state[0] to state[4].
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j)
      digest[4 * i + j] = static_cast<unsigned char>(sha->state[i] >> (24 - 8 * j));
  }
}

std::string sha1_hex(const unsigned char digest[kSha1DigestSize]) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < kSha1DigestSize; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}
