// The script host stand-in of the launcher-demo payload. It prints each of
// its arguments (argument 0 first) on a line of its own, then every TUK_*
// variable of its environment as NAME=VALUE, and exits with the number in
// DEMO_EXIT (0 when unset). For the launcher's tests it also can
// - list the files beside it as "file NAME INODE" lines, and the file it was
//   started from as "self INODE" (DEMO_LIST set), to show that no file was
//   replaced under a running child;
// - print "paused" and wait up to DEMO_PAUSE seconds for a signal.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

extern char** environ;

static void list_files_beside(const char* program) {
  std::string dir = program;
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : dir.substr(0, slash);
  DIR* listing = opendir(dir.c_str());
  if (!listing)
    return;
  while (struct dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.')
      printf("file %s %lu\n", entry->d_name, static_cast<unsigned long>(entry->d_ino));
  }
  closedir(listing);
  struct stat self;
  if (stat("/proc/self/exe", &self) == 0)
    printf("self %lu\n", static_cast<unsigned long>(self.st_ino));
}

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    printf("%s\n", argv[i]);
  for (char** entry = environ; *entry; ++entry) {
    if (strncmp(*entry, "TUK_", 4) == 0)
      printf("%s\n", *entry);
  }
  if (getenv("DEMO_LIST") && argc > 0)
    list_files_beside(argv[0]);

  if (const char* pause_seconds = getenv("DEMO_PAUSE")) {
    printf("paused\n");
    fflush(stdout);
    for (unsigned left = atoi(pause_seconds); left > 0;)
      left = sleep(left);
  }
  const char* exit_code = getenv("DEMO_EXIT");
  return exit_code ? atoi(exit_code) : 0;
}
