/*
 * Copies the 2-byte PE Subsystem field from the launcher image into a freshly written script host.
 * is_pe_image checks only the leading "MZ". copy_subsystem_value opens the launcher and lets
 * seek_subsystem_field check its headers and position it at the field, then reads the two bytes.
 * It then runs the same seek on the script host, opened for update, and writes the bytes there.
 * Header checks only print diagnostics.
 */
#include "launcher/subsystem.h"

#include <stdint.h>

static void report(const char* what) { fprintf(stderr, "assertion failed: %s\n", what); }

// Decodes little-endian whatever the host byte order: the bytes 0x34 0x12 give 0x1234.
static uint16_t le16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

static uint32_t le32(const unsigned char* bytes) {
  return le16(bytes) | (static_cast<uint32_t>(le16(bytes + 2)) << 16);
}

void seek_subsystem_field(FILE* file) {
  unsigned char dos_header[64] = {};
  fseek(file, 0, SEEK_SET);
  if (fread(dos_header, 1, sizeof dos_header, file) != sizeof dos_header ||
      le16(dos_header) != 0x5a4d)
    report("MZ magic bytes");

  // Offset 0x3c of the DOS header holds the 32-bit file offset of the PE signature.
  uint32_t pe_offset = le32(dos_header + 0x3c);
  // The 26 bytes are the 4-byte signature, the 20-byte file header and the optional header's first
  // two bytes: offset 20 is the optional header's size, offset 24 its magic.
  unsigned char pe_header[26] = {};
  fseek(file, pe_offset, SEEK_SET);
  if (fread(pe_header, 1, sizeof pe_header, file) != sizeof pe_header ||
      pe_header[0] != 'P' || pe_header[1] != 'E' || pe_header[2] != 0 || pe_header[3] != 0)
    report("PE header");

  uint16_t magic = le16(pe_header + 24);
  uint16_t optional_header_size = le16(pe_header + 20);
  bool image32 = magic == 0x10b && optional_header_size == 224;
  bool image64 = magic == 0x20b && optional_header_size == 240;
  if (!image32 && !image64)
    report("IMAGE_NT_OPTIONAL_HDR_MAGIC");

  // The offset counts from the signature: with the signature at 0x80 the field is at 128 + 92 =
  // 220.
  fseek(file, static_cast<long>(pe_offset) + kSubsystemFieldOffset, SEEK_SET);
}

bool is_pe_image(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file)
    return false;
  unsigned char magic[2] = {};
  bool pe = fread(magic, 1, 2, file) == 2 && le16(magic) == 0x5a4d;
  fclose(file);
  return pe;
}

void copy_subsystem_value(const std::string& my_prog, const std::string& my_perl) {
  FILE* prog = fopen(my_prog.c_str(), "rb");
  if (!prog) {
    report("open my_prog");
    return;
  }
  seek_subsystem_field(prog);
  unsigned char subsystem[2];
  // After a short read the script host is never opened, so it stays as written.
  bool have_value = fread(subsystem, 1, sizeof subsystem, prog) == sizeof subsystem;
  fclose(prog);
  if (!have_value)
    return;

  // "r+b" updates in place without truncating, so only the two field bytes change.
  FILE* perl = fopen(my_perl.c_str(), "r+b");
  if (!perl) {
    report("open my_perl");
    return;
  }
  seek_subsystem_field(perl);
  fwrite(subsystem, 1, sizeof subsystem, perl);
  fclose(perl);
}
