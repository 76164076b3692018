/*
 * Works out a packed executable's cache name from one open file. read_trailer_name checks for the
 * NUL and "CACHE" mark near the end and takes the name field before it. When the mark is absent,
 * hash_whole_file rewinds and hashes every byte with SHA-1, returning the hex digest. Only a
 * failed open makes read_cache_name return false.
 */
#include "native-common/cache_name.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "native-common/sha1.h"

// Seeks `distance` bytes back from the end, which fails on a file shorter than that.
static bool read_at_end(FILE* file, long distance, void* bytes, size_t length) {
  return fseek(file, -distance, SEEK_END) == 0 &&
         fread(bytes, 1, length, file) == length;
}

static bool read_trailer_name(FILE* file, std::string* cache_name) {
  // Six characters, the NUL and "CACHE"; subtracting 1 from sizeof drops the literal's own
  // terminator.
  static const char kMark[] = "\0CACHE";
  char mark[sizeof kMark - 1];
  if (!read_at_end(file, kCacheMarkDistance, mark, sizeof mark) ||
      memcmp(mark, kMark, sizeof mark) != 0)
    return false;
  char field[kCacheNameFieldSize];
  if (!read_at_end(file, kCacheNameFieldDistance, field, sizeof field))
    return false;
  // The field covers distances 58 to 18, so its last byte is the mark's NUL. The name therefore
  // has at most 40 characters.
  cache_name->assign(field, strnlen(field, sizeof field));
  return true;
}

// A read error ends the input: the digest covers what was read.
static std::string hash_whole_file(FILE* file) {
  Sha1 sha;
  sha1_start(&sha);
  std::vector<unsigned char> buffer(kHashReadSize);
  if (fseek(file, 0, SEEK_SET) == 0) {
    size_t got;
    // fread returns 0 both at end of file and on a read error, and either ends the loop.
    while ((got = fread(buffer.data(), 1, buffer.size(), file)) > 0)
      sha1_add(&sha, buffer.data(), got);
  }
  unsigned char digest[kSha1DigestSize];
  sha1_finish(&sha, digest);
  return sha1_hex(digest);
}

bool read_cache_name(const std::string& program_file, std::string* cache_name) {
  FILE* file = fopen(program_file.c_str(), "rb");
  if (!file)
    return false;
  if (!read_trailer_name(file, cache_name))
    *cache_name = hash_whole_file(file);
  fclose(file);
  return true;
}
