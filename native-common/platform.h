// The thin layer between the native utilities and the operating system.
// Everything that differs between platforms (separators, environment table,
// file status, directory listing, the executable's own path, the safety of a
// shared temporary directory) is declared here and implemented once per
// platform: platform-posix.cc now, room for platform-win32.cc.
#ifndef TUK_NATIVE_COMMON_PLATFORM_H_
#define TUK_NATIVE_COMMON_PLATFORM_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Separator between directory components in native paths.
extern const char kDirSeparator;
// Separator between the entries of PATH.
extern const char kPathListSeparator;
// The variable through which the dynamic loader looks for shared libraries,
// and the separator of its entries.
extern const char* const kLibraryPathVariable;
extern const char kLibraryPathSeparator;

// The process environment as NAME=VALUE texts, ending with a null entry;
// null when the process has none.
char** platform_environment();
// Whether the first `length` characters of two variable names are the same
// name on this platform (exact on POSIX, without letter case on Windows).
bool platform_env_names_equal(const char* a, const char* b, size_t length);
// Sets NAME to VALUE; the empty value removes the variable. Returns -1 only
// when memory ran out; a name the platform refuses leaves everything as it
// was and still returns 0.
int platform_set_env(const char* name, const char* value);

// The path of the running executable as the system knows it, fetched into a
// buffer of `buffer_size` bytes; false when the system yields none or it does
// not fit.
bool platform_module_file_name(size_t buffer_size, std::string* name);

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  uint64_t size = 0;
};
// The system's status query, except that a path ending in one separator is
// queried without it (the root "/" stays as it is). False when it fails.
bool file_status(const std::string& path, FileStatus* status);
bool can_execute(const std::string& path);
bool can_write(const std::string& path);

// Creates a directory that only its owner can use. Returns 0, or the
// system's error number (EEXIST when the name is taken).
int make_directory(const std::string& path);
// Whether `path` is safe to keep private files in: a real directory (not a
// symbolic link) owned by the effective user and closed to everyone else.
// A path that does not exist passes: creating anything in it fails later
// with its own message.
bool user_directory_is_safe(const std::string& path);

// Names in a directory, without "." and ".."; false when it cannot be listed.
bool list_directory(const std::string& path, std::vector<std::string>* names);
// Whether `path` itself (not what a symbolic link points to) is a directory.
bool is_directory_entry(const std::string& path);
bool delete_file(const std::string& path);
bool remove_directory(const std::string& path);

// Opens `path` for writing, creating it with mode 0755 or emptying it.
// Returns a descriptor, or -1 with the error number left in errno.
int open_for_writing(const std::string& path);
// One write call; the count written, or -1.
long write_bytes(int fd, const void* bytes, size_t length);
bool close_file(int fd);
void set_file_mode(const std::string& path, int mode);
// Renames `from` to `to` only when `to` does not exist yet. False when the
// name is taken or the rename fails otherwise.
bool rename_no_replace(const std::string& from, const std::string& to);

unsigned long process_id();

#endif  // TUK_NATIVE_COMMON_PLATFORM_H_
