#include "launcher/extract.h"

#include <errno.h>

#include "native-common/platform.h"

// Writes every chunk with one write call; false (errno set) on a short write.
static bool write_chunks(int fd, const PayloadChunk* chunks) {
  for (const PayloadChunk* chunk = chunks; chunk->length != 0; ++chunk) {
    long written = write_bytes(fd, chunk->bytes, chunk->length);
    if (written != static_cast<long>(chunk->length)) {
      if (written >= 0)
        errno = ENOSPC;
      return false;
    }
  }
  return true;
}

ExtractResult extract_payload_entry(const PayloadEntry& entry, const char* file_name,
                                    const std::string& directory,
                                    std::string* destination) {
  *destination = directory + kDirSeparator + file_name;
  FileStatus status;
  if (file_status(*destination, &status) && status.size == entry.size)
    return kExtractPresent;

  std::string temporary = *destination + "." + std::to_string(process_id());
  int fd = open_for_writing(temporary);
  if (fd < 0)
    return kExtractFailed;
  bool written = write_chunks(fd, entry.chunks);
  bool closed = close_file(fd);
  if (!written || !closed) {
    // Nothing of a failed write is kept; the error number stays for the
    // caller's message.
    int error = errno;
    delete_file(temporary);
    errno = error;
    return kExtractFailed;
  }
  set_file_mode(temporary, 0750);
  // A file already in place (a concurrent run's, or one of another size)
  // is kept: the run goes on with it.
  if (!rename_no_replace(temporary, *destination))
    delete_file(temporary);
  return kExtractWritten;
}
