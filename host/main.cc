// The script host: a console program that embeds the Perl interpreter and
// runs the compiled-in bootstrap as "argv0 -e TEXT -- ARGS". Everything
// about the packed archive is the bootstrap's business; the host owns the
// interpreter's life cycle, the argument list, `Internals::TUK::BOOT` and,
// when no launcher waits for it, the clean-up of the private directory.
// Read top to bottom, this file is the whole run.
#include <string>

#include "host/bootstrap_text.h"
#include "host/heap.h"
#include "host/host_state.h"
#include "host/interpreter_arguments.h"
#include "native-common/cleanup.h"
#include "native-common/env.h"
#include "native-common/path_limits.h"

#include "host/perl_embed.h"
#include "host/perlxsi.h"

// Without a launcher (TUK_SPAWNED unset) the host removes a clean-mode
// private directory itself: the one BOOT settled, else TUK_TEMP.
static void clean_up_without_launcher() {
  if (env_lookup("TUK_SPAWNED"))
    return;
  std::string directory = g_host.private_directory;
  if (directory.empty()) {
    const char* temp = env_lookup("TUK_TEMP");
    directory = temp ? temp : "";
  }
  if (!directory.empty())
    cleanup_private_directory(directory);
}

int main(int argc, char** argv, char** env) {
  set_path_buffer_size(kHostPathBufferSize);
  prepare_heap();

  // 1. The interpreter library's process set-up.
  PERL_SYS_INIT3(&argc, &argv, &env);

  // 2. One interpreter for the whole process.
  PerlInterpreter* my_perl = nullptr;
  if (!PL_do_undump) {
    my_perl = perl_alloc();
    if (!my_perl)
      return 1;
    perl_construct(my_perl);
    PL_perl_destruct_level = 0;
  }

  // 3. END blocks run in perl_destruct, whose result is not used: nothing
  // they do to $? changes the status.
  PL_exit_flags |= PERL_EXIT_DESTRUCT_END | PERL_EXIT_EXPECTED;

  // 4. argv0 -e TEXT -- ARGS.
  g_host.argv0 = (argc > 0 && argv[0]) ? argv[0] : "";
  g_host.arguments = interpreter_arguments(argc, argv, tuk_bootstrap_text);

  // 5. The bootstrap does its work, the packed program included, while it
  // compiles. An exit there ends perl_parse with the exit value; since
  // perl 5.28 an exit(0) there gives 0x100, which is still status 0 once
  // the system keeps its low 8 bits, and then no run phase follows.
  int status = perl_parse(my_perl, xs_init, static_cast<int>(g_host.arguments.size()) - 1,
                          g_host.arguments.data(), nullptr);
  if (status == 0)
    status = perl_run(my_perl);

  // 6. END blocks, among them the bootstrap's clean-up.
  perl_destruct(my_perl);

  // 7. Before perl_free: where the utilities allocate through the
  // interpreter library (Windows), they need the interpreter alive.
  clean_up_without_launcher();

  // 8.
  perl_free(my_perl);
  PERL_SYS_TERM();
  return status;
}
