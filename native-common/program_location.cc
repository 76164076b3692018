/*
 * Finds the running executable's path. The system's answer comes first; otherwise PATH entries are
 * searched, with the private directory skipped. Every result passes through `found`, which exports
 * it as TUK_PROGNAME.
 */
#include "native-common/program_location.h"

#include "native-common/env.h"
#include "native-common/path_limits.h"
#include "native-common/platform.h"

static std::string found(const std::string& program) {
  env_assign("TUK_PROGNAME", program.c_str());
  return program;
}

std::string locate_program(const char* argv0, const char* path_list) {
  std::string name;
  if (platform_module_file_name(path_buffer_size(), &name))
    return found(name);
  return search_path_for_program(argv0, path_list);
}

std::string search_path_for_program(const char* argv0, const char* path_list) {
  std::string program = argv0 ? argv0 : "";
  // A name containing a separator is used as given, relative or absolute; with no PATH there is
  // nothing to search.
  if (program.find(kDirSeparator) != std::string::npos || !path_list)
    return found(program);

  // An empty TUK_TEMP passes over nothing: empty entries are skipped anyway.
  const char* temp = env_lookup("TUK_TEMP");
  std::string private_dir = temp ? temp : "";
  std::string list = path_list;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(kPathListSeparator, start);
    if (end == std::string::npos)
      end = list.size();
    std::string entry = list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry == private_dir)
      continue;
    // Trailing separators are trimmed, so the entry "good//" yields "good/prog".
    while (!entry.empty() && entry.back() == kDirSeparator)
      entry.pop_back();
    // This ends the whole walk, not just this entry, once entry, separator and name would leave no
    // room for a terminating null in a path buffer.
    if (entry.size() + 1 + program.size() > path_buffer_size() - 1)
      break;
    std::string candidate = entry + kDirSeparator + program;
    FileStatus status;
    if (file_status(candidate, &status) && status.is_regular &&
        can_execute(candidate))
      return found(candidate);
  }
  return found(program);
}
