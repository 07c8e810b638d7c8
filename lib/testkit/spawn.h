// Starts an executable for end-to-end tests that signal it while it runs.
//
// A SpawnedProcess is a child started through lib/base's process runner
// with an explicit environment, standard input from a file or descriptor,
// standard output into a file or descriptor and standard error to
// /dev/null. It is killed and reaped when it goes out of scope, if it has
// not ended by then. It is used by one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/process.h"
#include "lib/testkit/server.h"

namespace quarn::lib::testkit {

struct SpawnOptions {
  // The child's whole environment.
  std::vector<std::string> env = {};
  // The working folder; empty keeps the test's.
  std::string dir = {};
  // Read as standard input: a file, so that its read position shows under
  // /proc/<pid>/fdinfo/0.
  std::string stdin_path = "/dev/null";
  // Standard output goes here (created or truncated, 0600).
  std::string stdout_path = "/dev/null";
  // Descriptors of the test used instead of the paths when set; they stay
  // open and owned by the caller.
  int stdin_fd = -1;
  int stdout_fd = -1;
};

class SpawnedProcess {
 public:
  // Starts path with args (argv[0] is path); Started tells whether it did.
  SpawnedProcess(const std::string& path, const std::vector<std::string>& args,
                 const SpawnOptions& options);
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  bool Started() const { return proc_ != nullptr; }
  // 0 when it did not start.
  pid_t Pid() const;
  // Sends sig to the process itself (not its group).
  void Signal(int sig) const;
  // Waits up to `wait` for it to exit: its exit code, -1 when a signal
  // ended it or it did not start, -2 when it outlived the wait (it is
  // killed then).
  int WaitExit(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  std::unique_ptr<base::Process> proc_;
};

// Starts path with args, waits until srv holds its n-th request (at most ten
// seconds), lets it settle for 200 ms, sends SIGINT and returns what
// WaitExit gives; -1 as well when it did not start or the server never saw
// the requests (unless the interrupt did not end it: -2).
int InterruptedRun(const std::string& path, const std::vector<std::string>& args,
                   const SpawnOptions& options, const LoopbackServer& srv, size_t n = 1);

// A JSON-RPC session with `<quarn> mcp serve` over pipes, whose input stays
// open until the session goes (the server ends when its input does). The
// server is killed and reaped then.
class MCPSession {
 public:
  MCPSession(const std::string& quarn, const std::vector<std::string>& env, const std::string& dir);
  ~MCPSession();
  MCPSession(const MCPSession&) = delete;
  MCPSession& operator=(const MCPSession&) = delete;

  bool Started() const { return child_ && child_->Started(); }
  // Writes one message line; false when it could not.
  bool Send(const std::string& line);
  // The next line the server writes that holds want, within the limit
  // (earlier lines are skipped); empty when none came.
  std::string ReadLineWith(std::string_view want, std::chrono::seconds limit);

 private:
  std::unique_ptr<SpawnedProcess> child_;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

}  // namespace quarn::lib::testkit
