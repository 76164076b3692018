// POSIX implementation of the platform layer (Linux first: /proc/self/exe,
// renameat2).
#include "native-common/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// `environ` is the process's own environment table; POSIX headers need not declare it, so it is
// declared here and platform_environment returns it as is.
extern char** environ;

const char kDirSeparator = '/';
const char kPathListSeparator = ':';
const char* const kLibraryPathVariable = "LD_LIBRARY_PATH";
const char kLibraryPathSeparator = ':';

char** platform_environment() { return environ; }

bool platform_env_names_equal(const char* a, const char* b, size_t length) {
  return strncmp(a, b, length) == 0;
}

int platform_set_env(const char* name, const char* value) {
  // An empty value removes the name instead of storing "NAME=". Only ENOMEM becomes -1; a name
  // that setenv or unsetenv refuses with another errno is reported as 0.
  int result = *value ? setenv(name, value, 1) : unsetenv(name);
  return (result != 0 && errno == ENOMEM) ? -1 : 0;
}

bool platform_module_file_name(size_t buffer_size, std::string* name) {
  std::vector<char> buffer(buffer_size);
  // readlink writes no terminating null, so the string is built from the returned length alone.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size())
    return false;
  name->assign(buffer.data(), length);
  return true;
}

bool file_status(const std::string& path, FileStatus* status) {
  std::string queried = path;
  // Only one trailing separator is dropped, and the size check keeps "/" whole: "dir/" is queried
  // as "dir", and "a//" as "a/".
  if (queried.size() > 1 && queried.back() == kDirSeparator)
    queried.pop_back();
  struct stat st;
  if (stat(queried.c_str(), &st) != 0) {
    *status = FileStatus();
    return false;
  }
  status->is_directory = S_ISDIR(st.st_mode);
  status->is_regular = S_ISREG(st.st_mode);
  status->size = st.st_size;
  return true;
}

bool can_execute(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

bool can_write(const std::string& path) {
  return access(path.c_str(), W_OK) == 0;
}

int make_directory(const std::string& path) {
  // The umask can narrow 0700 further. Returning errno lets callers tell EEXIST apart from other
  // failures, as make_temp_directory does.
  return mkdir(path.c_str(), 0700) == 0 ? 0 : errno;
}

bool user_directory_is_safe(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the directory's place is judged as a link
  // and refused. A missing path counts as safe; any other lstat error counts as unsafe.
  if (lstat(path.c_str(), &st) != 0)
    return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool list_directory(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return false;
  // Entries arrive in readdir's order, and they are appended after anything `names` already holds.
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

bool is_directory_entry(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool delete_file(const std::string& path) { return unlink(path.c_str()) == 0; }

bool remove_directory(const std::string& path) {
  return rmdir(path.c_str()) == 0;
}

int open_for_writing(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
}

long write_bytes(int fd, const void* bytes, size_t length) {
  return write(fd, bytes, length);
}

bool close_file(int fd) { return close(fd) == 0; }

void set_file_mode(const std::string& path, int mode) {
  chmod(path.c_str(), mode);
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, so a name created in
  // between is not overwritten.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST)
    return false;
  // File systems without RENAME_NOREPLACE: a hard link also refuses to
  // replace an existing name.
  if (link(from.c_str(), to.c_str()) != 0)
    return false;
  // The link succeeded, so `to` now names the file, and removing `from` completes the move.
  unlink(from.c_str());
  return true;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
