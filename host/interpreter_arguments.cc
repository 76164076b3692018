/*
 * Builds the interpreter's argument list from the host's own argv by pointing at the caller's
 * strings rather than copying them.
 */
#include "host/interpreter_arguments.h"

std::vector<char*> interpreter_arguments(int argc, char** argv,
                                         const char* bootstrap_text) {
  // The interpreter takes writable strings but never writes these.
  static char no_argument0[] = "";
  static char program_option[] = "-e";
  static char end_of_options[] = "--";

  std::vector<char*> list;
  // A host started with argc 0 or a null argument 0 gets the empty text.
  list.push_back(argc > 0 && argv[0] ? argv[0] : no_argument0);
  list.push_back(program_option);
  list.push_back(const_cast<char*>(bootstrap_text));
  list.push_back(end_of_options);
  for (int i = 1; i < argc; ++i)
    list.push_back(argv[i]);
  // The null entry ends the list, so callers pass size() - 1 as the count.
  list.push_back(nullptr);
  return list;
}
