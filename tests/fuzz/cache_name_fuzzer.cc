// libFuzzer target for the launcher's reader of the archive trailer:
// `read_cache_name` on files of any content. Besides the sanitizers'
// findings, every result is checked against the rule the reader follows,
// written here a second time: "\0CACHE" 18 bytes before the end selects the
// 41-byte cache name field 58 bytes before the end (the name is the text up
// to its first NUL); any other file is named by the SHA-1 of all its bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "native-common/cache_name.h"
#include "native-common/sha1.h"

namespace {

// Where the scratch file goes: TMPDIR, else memory-backed /dev/shm (ten
// times the runs per second of a disk), else /tmp.
std::string scratch_directory() {
  const char* dir = getenv("TMPDIR");
  if (dir && *dir)
    return dir;
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// One scratch file per fuzzing process, rewritten for every input. It is
// removed at once and opened by the reader through /proc/self/fd, so that
// nothing stays behind however libFuzzer ends the process.
struct ScratchFile {
  int fd = -1;
  std::string path;
};

const ScratchFile& scratch_file() {
  static const ScratchFile file = [] {
    std::string pattern = scratch_directory() + "/cache-name-fuzz-XXXXXX";
    ScratchFile made;
    made.fd = mkstemp(&pattern[0]);
    if (made.fd < 0) {
      perror("mkstemp");
      abort();
    }
    unlink(pattern.c_str());
    made.path = "/proc/self/fd/" + std::to_string(made.fd);
    return made;
  }();
  return file;
}

void write_file(const ScratchFile& file, const uint8_t* data, size_t size) {
  if (ftruncate(file.fd, 0) != 0 ||
      (size && pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size))) {
    perror("writing the scratch file");
    abort();
  }
}

std::string expected_name(const uint8_t* data, size_t size) {
  static const char kMark[] = "\0CACHE";
  if (size >= 58 && memcmp(data + size - 18, kMark, 6) == 0) {
    const char* field = reinterpret_cast<const char*>(data + size - 58);
    return std::string(field, strnlen(field, 41));
  }
  Sha1 sha;
  sha1_start(&sha);
  sha1_add(&sha, data, size);
  unsigned char digest[kSha1DigestSize];
  sha1_finish(&sha, digest);
  return sha1_hex(digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchFile& file = scratch_file();
  write_file(file, data, size);
  std::string name;
  if (!read_cache_name(file.path, &name)) {
    fprintf(stderr, "read_cache_name could not open %s\n", file.path.c_str());
    abort();
  }
  std::string expected = expected_name(data, size);
  if (name != expected) {
    fprintf(stderr, "cache name of a %zu-byte file: got \"%s\", expected \"%s\"\n", size,
            name.c_str(), expected.c_str());
    abort();
  }
  return 0;
}
