/*
 * Checks the SHA-1 routines against known digests by running each message through start, add,
 * finish and hex with several piece sizes, so a digest must not depend on how the bytes are split
 * across add calls.
 */
#include "native-common/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// Adds the message in pieces of `piece` bytes, the last one shorter: 10 bytes with piece 7 go in
// as 7 then 3. An empty message makes no add call at all.
static std::string digest_of(const std::string& message, size_t piece) {
  Sha1 sha;
  sha1_start(&sha);
  for (size_t at = 0; at < message.size(); at += piece)
    sha1_add(&sha, message.data() + at, std::min(piece, message.size() - at));
  unsigned char digest[kSha1DigestSize];
  sha1_finish(&sha, digest);
  return sha1_hex(digest);
}

// The FIPS 180-4 example messages, plus lengths around the 55/56/64-byte
// padding boundaries, fed whole and in uneven pieces.
TEST(Sha1Test, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
       "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message length " + std::to_string(c.message.size()));
    EXPECT_EQ(c.digest, digest_of(c.message, c.message.size() + 1));
    // Seven does not divide 64, so pieces straddle block boundaries.
    EXPECT_EQ(c.digest, digest_of(c.message, 7));
    EXPECT_EQ(c.digest, digest_of(c.message, 32768));
  }
}
