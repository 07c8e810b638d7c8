// Child processes, the program search path and the process environment.
//
// Children are started with posix_spawn (never a bare fork): an argument
// vector and no shell, an explicit environment or this one's, a working
// folder, standard input from a string or /dev/null, standard output and
// error into bounded buffers (the first N bytes are kept, the rest counted),
// to /dev/null, to this process's streams or to a given descriptor. Each
// child leads its own process group; when the Context ends, the time-out
// passes or Kill is called, the whole group gets SIGKILL. A child inherits
// descriptors 0-2 and the ones mapped in Command::extra_fds, nothing else,
// and starts with an empty signal mask and default signal dispositions.
// Exit failures read: "exit status 3", "signal: killed".
//
// A Process is used by one owner; Kill may be called from any thread.
// The environment helpers wrap getenv/setenv: change the environment only
// while no other thread reads it (at start-up and in tests). Code past
// start-up reads an Environment handed to it instead: a value, safe to read
// from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"

namespace quarn::lib::base {

// ---- environment ----

// A set of environment variables, handed to the code that reads them in
// place of the process's own: start-up takes one snapshot (FromProcess) and
// passes it down; a test builds the record it needs. Copies share the
// entries, which are never changed in place.
class Environment {
 public:
  // No variables.
  Environment();
  // This process's variables, read once.
  static Environment FromProcess();
  // "NAME=value" entries; of repeated names the first counts.
  explicit Environment(std::vector<std::string> entries);

  // The value, or nullopt when unset; Get gives "" then.
  std::optional<std::string> Lookup(std::string_view name) const;
  std::string Get(std::string_view name) const;
  // A copy with name set to value (in its place, or last), or without name.
  Environment With(std::string_view name, std::string_view value) const;
  Environment Without(std::string_view name) const;
  // Every variable as "NAME=value", in the order given.
  const std::vector<std::string>& Entries() const { return *entries_; }

 private:
  std::shared_ptr<const std::vector<std::string>> entries_;
};

// The whole environment as "NAME=value" entries.
std::vector<std::string> Environ();
// The value, or "" when unset.
std::string Getenv(std::string_view name);
std::optional<std::string> LookupEnv(std::string_view name);
// "setenv: invalid argument" for an empty name or one holding "=" or NUL.
Error Setenv(std::string_view name, std::string_view value);
Error Unsetenv(std::string_view name);

// This process's arguments, program name first, as the system recorded
// them at start (/proc/self/cmdline).
Result<std::vector<std::string>> CommandLine();

// The initial environment of another process of this user
// (/proc/<pid>/environ), as "NAME=value" entries.
Result<std::vector<std::string>> ProcessEnviron(pid_t pid);

// A handle on a running process that stays bound to it even after its PID
// is reused (a pidfd). "no such process" when it does not exist.
class ProcessHandle {
 public:
  static Result<ProcessHandle> Open(pid_t pid);
  ProcessHandle(ProcessHandle&& o) noexcept : fd_(o.fd_), pid_(o.pid_) { o.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&& o) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();
  pid_t Pid() const { return pid_; }
  // Sends sig to exactly this process.
  Error Signal(int sig) const;
  // Whether the process has not exited yet.
  bool Alive() const;

 private:
  ProcessHandle(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
  int fd_ = -1;
  pid_t pid_ = 0;
};

// ---- search path ----

extern const Error ErrExecNotFound;  // "executable file not found in $PATH"

// A program that could not be started: `exec: "gh": executable file not found in $PATH`.
class ExecError final : public ErrorImpl {
 public:
  ExecError(std::string name, Error err) : name_(std::move(name)), err_(std::move(err)) {}
  std::string Message() const override;
  std::vector<Error> Unwrap() const override { return {err_}; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  Error err_;
};

// Finds an executable. A name with "/" is checked as it stands; otherwise
// each absolute $PATH entry is tried in turn (empty and relative entries are
// skipped, so the working folder is never searched by accident). The
// program hands in the PATH of its start-up record or of the child's
// environment (path_list); LookPath(file) reads the process's PATH and
// serves the process runner's lookup of a bare program name.
Result<std::string> LookPath(std::string_view file, std::string_view path_list);
Result<std::string> LookPath(std::string_view file);

// ---- running ----

// How the child exited when that is a failure: a non-zero status or a
// signal. When the kill came from a Context or time-out, the error also
// wraps that context's error (Is(err, DeadlineExceeded) holds), while its
// text stays "signal: killed".
class ExitError final : public ErrorImpl {
 public:
  ExitError(int code, int signal, bool core, Error cause)
      : code_(code), signal_(signal), core_(core), cause_(std::move(cause)) {}
  std::string Message() const override;
  std::vector<Error> Unwrap() const override;
  // The exit status, or -1 when a signal ended the child.
  int ExitCode() const { return code_; }
  int Signal() const { return signal_; }

 private:
  int code_, signal_;
  bool core_;
  Error cause_;
};

// A bounded capture of one output stream.
struct Output {
  std::string data;    // the first bytes, at most the limit
  uint64_t total = 0;  // every byte the child wrote
  bool Truncated() const { return total > data.size(); }
};

// Where a child's standard output or error goes.
struct Stdio {
  enum class Kind { Null, Capture, Inherit, Fd };
  Kind kind = Kind::Null;
  size_t limit = std::numeric_limits<size_t>::max();
  int fd = -1;

  static Stdio Null() { return {}; }
  static Stdio Capture(size_t limit = std::numeric_limits<size_t>::max()) {
    return {Kind::Capture, limit, -1};
  }
  static Stdio Inherit() { return {Kind::Inherit, 0, -1}; }
  // A descriptor of this process, which stays open and owned by the caller.
  static Stdio ToFd(int fd) { return {Kind::Fd, 0, fd}; }
};

// A descriptor of this process handed to the child under another number.
struct FdMapping {
  int child_fd;
  int parent_fd;  // stays open and owned by the caller
};

struct Command {
  // argv[0] is the program's name as the child sees it.
  std::vector<std::string> argv;
  // The program to run; when empty, argv[0], looked up with LookPath
  // unless it holds "/".
  std::string path = {};
  // The child's whole environment (for a name given twice the last entry
  // wins); nullopt inherits this process's.
  std::optional<std::vector<std::string>> env = {};
  // The working folder; empty keeps this process's.
  std::string dir = {};
  // Standard input; nullopt reads /dev/null, or stdin_fd when that is set.
  std::optional<std::string> stdin_data = {};
  // A descriptor of this process read as standard input (it stays open and
  // owned by the caller); used when stdin_data is nullopt.
  int stdin_fd = -1;
  Stdio out = Stdio::Capture();
  Stdio err = Stdio::Capture();
  // For example {3, read_end}, {4, write_end} for a pipe protocol.
  std::vector<FdMapping> extra_fds = {};
  // Kills the child when it passes; zero means no limit beyond the Context.
  Duration timeout{0};
  // After the child exits, how long to keep reading output that its own
  // children still hold open before the pipes are closed.
  Duration wait_delay = std::chrono::seconds(1);
};

struct ProcessState;

class Process {
 public:
  // Starts the command. Errors: the LookPath error, "chdir DIR: ...",
  // "fork/exec PATH: ...".
  static Result<std::unique_ptr<Process>> Start(const Context& ctx, Command cmd);
  // Kills and reaps the child if Wait was not called.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const;
  // Sends SIGKILL to the child's process group (nothing once it was reaped).
  void Kill();
  // Waits for the child to exit and its output to end. No error for exit
  // status 0; otherwise an ExitError. Calling it again gives the same result.
  Error Wait();
  // Valid after Wait.
  const Output& Stdout() const;
  const Output& Stderr() const;
  // The exit status after Wait, or -1 when a signal ended the child.
  int ExitCode() const;
  // True once the child has ended (its output may still be arriving).
  bool Exited() const;

 private:
  explicit Process(std::shared_ptr<ProcessState> s) : s_(std::move(s)) {}
  std::shared_ptr<ProcessState> s_;
};

struct RunResult {
  Error error;         // no error for exit status 0
  int exit_code = -1;  // -1 when the child did not start or a signal ended it
  Output out;
  Output err_out;
  bool Ok() const { return !error; }
};

// Starts the command and waits for it.
RunResult RunCommand(const Context& ctx, const Command& cmd);

// Starts the command as a detached worker in a session of its own: it is
// never killed or waited for by this process (it is reaped in the
// background when it ends). Standard input is /dev/null; captured streams
// go to /dev/null as well; timeout and wait_delay do not apply. Returns
// the child's PID.
Result<pid_t> StartDetached(Command cmd);

}  // namespace quarn::lib::base
