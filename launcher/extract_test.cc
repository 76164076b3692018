/*
 * Tests extract_payload_entry in a scratch directory. Entries of several sizes are written whole
 * under the name given rather than the stored name, with mode 0750 and no temporary file left
 * behind. A file of the right size is left as it is, and one of another size is kept while the new
 * copy is discarded. A failure keeps errno and still fills in the destination.
 */
#include "launcher/extract.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "native-common/test_support.h"

// A payload entry over `bytes`, cut into chunks as the generator cuts them.
class EntryFixture {
 public:
  EntryFixture(const char* name, std::string bytes) : bytes_(std::move(bytes)) {
    // The bytes are cut into chunks of kPayloadChunkSize, with a shorter last chunk, so an empty
    // entry has no chunk but the terminator.
    for (size_t at = 0; at < bytes_.size(); at += kPayloadChunkSize) {
      size_t length = std::min<size_t>(kPayloadChunkSize, bytes_.size() - at);
      chunks_.push_back({static_cast<uint32_t>(length),
                         reinterpret_cast<const unsigned char*>(bytes_.data()) + at});
    }
    // A zero-length chunk ends the list; extraction stops at it.
    chunks_.push_back({0, nullptr});
    // entry_ holds chunks_'s data pointer, so chunks_ must not grow after this.
    entry_ = {name, static_cast<uint32_t>(bytes_.size()), chunks_.data()};
  }
  const PayloadEntry& entry() const { return entry_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::vector<PayloadChunk> chunks_;
  PayloadEntry entry_;
};

static std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 32768);
  return bytes;
}

static std::string temporary_of(const std::string& destination) {
  // This is the NAME.PID path that extraction writes to before renaming.
  return destination + "." + std::to_string(getpid());
}

TEST(ExtractTest, WritesAllChunksUnderTheGivenName) {
  ScratchDir dir;
  // The sizes cover an empty entry, a single byte, 32768 bytes and 70000 bytes.
  for (size_t size : {size_t(0), size_t(1), size_t(32768), size_t(70000)}) {
    SCOPED_TRACE(size);
    EntryFixture fixture("stored-name", pattern(size));
    std::string name = "file-" + std::to_string(size);
    std::string destination;
    EXPECT_EQ(kExtractWritten,
              extract_payload_entry(fixture.entry(), name.c_str(), dir.path(), &destination));
    EXPECT_EQ(dir / name, destination);
    EXPECT_EQ(fixture.bytes(), read_file(destination));
    struct stat st;
    ASSERT_EQ(0, stat(destination.c_str(), &st));
    EXPECT_EQ(0750u, st.st_mode & 0777);
    EXPECT_FALSE(exists(temporary_of(destination)));
    EXPECT_FALSE(exists(dir / "stored-name"));
  }
}

TEST(ExtractTest, FileOfTheRightSizeIsLeftAlone) {
  ScratchDir dir;
  EntryFixture fixture("lib", pattern(70000));
  // The check is by size alone, so these other bytes stay and kExtractPresent is returned.
  std::string other_bytes(70000, 'o');  // same size, other content
  write_file(dir / "lib", other_bytes);
  std::string destination;
  EXPECT_EQ(kExtractPresent, extract_payload_entry(fixture.entry(), "lib", dir.path(), &destination));
  EXPECT_EQ(dir / "lib", destination);
  EXPECT_EQ(other_bytes, read_file(destination));
}

// A file of another size is never replaced (a concurrent run may be using
// it); the copy written meanwhile is thrown away.
TEST(ExtractTest, FileOfAnotherSizeIsKept) {
  ScratchDir dir;
  EntryFixture fixture("lib", pattern(70000));
  write_file(dir / "lib", "short");
  std::string destination;
  // The result is kExtractWritten even though the rename did not replace "short".
  EXPECT_EQ(kExtractWritten, extract_payload_entry(fixture.entry(), "lib", dir.path(), &destination));
  EXPECT_EQ("short", read_file(destination));
  EXPECT_FALSE(exists(temporary_of(destination)));
}

TEST(ExtractTest, FailureKeepsTheErrorNumber) {
  ScratchDir dir;
  EntryFixture fixture("lib", pattern(100));
  std::string destination;
  errno = 0;
  // The directory does not exist, so the temporary cannot be opened and errno is ENOENT.
  EXPECT_EQ(kExtractFailed,
            extract_payload_entry(fixture.entry(), "lib", dir / "missing", &destination));
  EXPECT_EQ(ENOENT, errno);
  // The destination path is set before anything can fail.
  EXPECT_EQ(dir / "missing/lib", destination);
}
