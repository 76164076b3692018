// The cache name of a packed executable: the name its archive trailer
// carries, or the SHA-1 of the whole file when it carries none.
#ifndef TUK_NATIVE_COMMON_CACHE_NAME_H_
#define TUK_NATIVE_COMMON_CACHE_NAME_H_

#include <string>

// The trailer's pieces, by their distance from the end of the file: the
// 41-byte cache name field, and its last (NUL) byte followed by "CACHE".
constexpr long kCacheNameFieldDistance = 58;
constexpr long kCacheNameFieldSize = 41;
constexpr long kCacheMarkDistance = 18;
constexpr size_t kHashReadSize = 32768;

// False when the file cannot be opened for reading.
bool read_cache_name(const std::string& program_file, std::string* cache_name);

#endif  // TUK_NATIVE_COMMON_CACHE_NAME_H_
