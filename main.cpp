// The quarn executable: the signal-cancelled context, the start-up state
// loaded once before any argument is parsed, the command tree, and the exit
// code of the run.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "cmd/root.h"
#include "lib/base/context.h"

int main(int argc, char** argv) {
  // A closed output pipe becomes a write error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  quarn::cmd::SetStartup(quarn::cmd::BuiltinStartup());
  quarn::Context ctx = quarn::lib::base::SignalContext();
  quarn::lib::cli::Args args(argv + 1, argv + argc);
  int code = quarn::cmd::Run(ctx, args);
  std::cout.flush();
  std::cerr.flush();
  if (code == 0) return 0;
  std::_Exit(code);
}
