// Runs the whole command tree in-process for tests, with a given start-up
// state, and collects the exit code and both output streams.
//
// Thread safety: each call builds its own tree and streams; calls on
// different start-up records may run at once, while the process-wide
// standard streams are left alone.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cmd/exit.h"
#include "cmd/root.h"

namespace quarn::cmd {

struct Outcome {
  int code;
  std::string out, err;
};

inline Outcome Exec(std::vector<std::string> args, const Startup& s = BuiltinStartup()) {
  auto root = NewRootCommand(s);
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  Error e = root->ExecuteContext(Background(), args);
  return {ExitCode(e, Background()), out.str(), err.str()};
}

}  // namespace quarn::cmd
