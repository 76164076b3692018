/*
 * Tests the subsystem helpers on small PE images written to a scratch directory. It checks the
 * diagnostics and final file position of seek_subsystem_field for good and broken headers. It
 * checks copy_subsystem_value between two images whose headers sit at different offsets. It checks
 * is_pe_image on files that are not PE images. Stderr is captured around each call, so the exact
 * "assertion failed" lines are compared.
 */
#include "launcher/subsystem.h"

#include <stdint.h>

#include "native-common/test_support.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The headers of a small PE image: the DOS header with the PE header's
// offset, the signature, the file header and the optional header's start,
// with the Subsystem field set to `subsystem`.
static std::string pe_image(uint16_t magic, uint16_t optional_size, uint16_t subsystem,
                            uint32_t pe_offset = 0x80) {
  // Just long enough to end with the optional header: for offset 0x80 and size 224 that is 128 +
  // 24 + 224 = 376 bytes, which covers the Subsystem field at 220.
  std::string image(pe_offset + 24 + optional_size, '\0');
  auto put16 = [&](size_t at, uint16_t value) {
    image[at] = static_cast<char>(value & 0xff);
    image[at + 1] = static_cast<char>(value >> 8);
  };
  image[0] = 'M';
  image[1] = 'Z';
  // The 32-bit offset goes in as two little-endian 16-bit halves.
  put16(0x3c, pe_offset & 0xffff);
  put16(0x3e, pe_offset >> 16);
  image.replace(pe_offset, 4, std::string("PE\0\0", 4));
  put16(pe_offset + 20, optional_size);
  put16(pe_offset + 24, magic);
  put16(pe_offset + kSubsystemFieldOffset, subsystem);
  return image;
}

TEST(SubsystemTest, SeekChecksHeadersAndPositionsAtTheField) {
  std::string good32 = pe_image(0x10b, 224, 3);
  std::string bad_mz = good32;
  bad_mz[0] = 'X';
  std::string bad_signature = good32;
  // Index 0x81 is the "E" of the signature at the default offset.
  bad_signature[0x80 + 1] = 'X';
  struct Case {
    const char* what;
    std::string image;
    const char* diagnostics;
  } cases[] = {
      {"32-bit image", good32, ""},
      {"64-bit image", pe_image(0x20b, 240, 2, 0xf8), ""},
      {"no MZ", bad_mz, "assertion failed: MZ magic bytes\n"},
      {"no PE signature", bad_signature, "assertion failed: PE header\n"},
      {"32-bit magic, 64-bit size", pe_image(0x10b, 240, 3),
       "assertion failed: IMAGE_NT_OPTIONAL_HDR_MAGIC\n"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "image", c.image);
    FILE* file = fopen((dir / "image").c_str(), "rb");
    ASSERT_TRUE(file);
    CaptureStderr();
    seek_subsystem_field(file);
    EXPECT_EQ(c.diagnostics, GetCapturedStderr());
    // Only the low byte of the offset is read back, which is enough for 0x80 and 0xf8. The broken
    // cases must still end at offset + 92.
    long pe_offset = static_cast<unsigned char>(c.image[0x3c]);
    EXPECT_EQ(pe_offset + kSubsystemFieldOffset, ftell(file));
    fclose(file);
  }
}

TEST(SubsystemTest, CopyTakesOverTheLaunchersValue) {
  ScratchDir dir;
  write_file(dir / "launcher", pe_image(0x20b, 240, 2));
  // The host's headers start at 0x100, not at the launcher's 0x80, so the field must be found
  // separately in each file. Afterwards the host equals an image built with subsystem 2.
  write_file(dir / "host", pe_image(0x20b, 240, 3, 0x100));
  EXPECT_TRUE(is_pe_image(dir / "launcher"));

  CaptureStderr();
  copy_subsystem_value(dir / "launcher", dir / "host");
  EXPECT_EQ("", GetCapturedStderr());
  EXPECT_EQ(pe_image(0x20b, 240, 2, 0x100), read_file(dir / "host"));

  CaptureStderr();
  // A missing host is reported once the launcher's value has been read. A missing launcher is
  // reported before the host is touched.
  copy_subsystem_value(dir / "launcher", dir / "missing");
  EXPECT_EQ("assertion failed: open my_perl\n", GetCapturedStderr());
  CaptureStderr();
  copy_subsystem_value(dir / "missing", dir / "host");
  EXPECT_EQ("assertion failed: open my_prog\n", GetCapturedStderr());
}

TEST(SubsystemTest, ElfImageIsNoPeImage) {
  // /proc/self/exe is the running test binary, an ELF file. A missing file also counts as no PE
  // image.
  EXPECT_FALSE(is_pe_image("/proc/self/exe"));
  EXPECT_FALSE(is_pe_image("/nonexistent"));
}
