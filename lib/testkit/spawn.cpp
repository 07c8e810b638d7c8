#include "lib/testkit/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace quarn::lib::testkit {

namespace {

// A descriptor closed when the scope ends.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

SpawnedProcess::SpawnedProcess(const std::string& path, const std::vector<std::string>& args,
                               const SpawnOptions& options) {
  OwnedFd in, out;
  int stdin_fd = options.stdin_fd;
  if (stdin_fd < 0) stdin_fd = in.fd = ::open(options.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
  int stdout_fd = options.stdout_fd;
  if (stdout_fd < 0)
    stdout_fd = out.fd =
        ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (stdin_fd < 0 || stdout_fd < 0) return;

  base::Command cmd;
  cmd.argv = {path};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.path = path;
  cmd.env = options.env;
  cmd.dir = options.dir;
  cmd.stdin_fd = stdin_fd;
  cmd.out = base::Stdio::ToFd(stdout_fd);
  cmd.err = base::Stdio::Null();
  auto started = base::Process::Start(base::Background(), std::move(cmd));
  if (started) proc_ = std::move(*started);
}

pid_t SpawnedProcess::Pid() const {
  return proc_ ? proc_->Pid() : 0;
}

void SpawnedProcess::Signal(int sig) const {
  if (proc_) ::kill(proc_->Pid(), sig);
}

int SpawnedProcess::WaitExit(std::chrono::milliseconds wait) {
  if (!proc_) return -1;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!proc_->Exited() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!proc_->Exited()) {
    proc_->Kill();
    (void)proc_->Wait();  // killed on purpose: its exit is not the answer
    return -2;
  }
  (void)proc_->Wait();  // a non-zero exit is an answer here, read below
  return proc_->ExitCode();
}

int InterruptedRun(const std::string& path, const std::vector<std::string>& args,
                   const SpawnOptions& options, const LoopbackServer& srv, size_t n) {
  SpawnedProcess child(path, args, options);
  if (!child.Started()) return -1;
  bool held = srv.WaitForRequests(n, std::chrono::milliseconds(10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child.Signal(SIGINT);
  int code = child.WaitExit();
  return held || code == -2 ? code : -1;
}

MCPSession::MCPSession(const std::string& quarn, const std::vector<std::string>& env,
                       const std::string& dir) {
  int in[2], out[2];
  if (::pipe(in) != 0) return;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  child_ = std::make_unique<SpawnedProcess>(
      quarn, std::vector<std::string>{"mcp", "serve"},
      SpawnOptions{.env = env, .dir = dir, .stdin_fd = in[0], .stdout_fd = out[1]});
  ::close(in[0]);
  ::close(out[1]);
  to_ = in[1];
  from_ = out[0];
}

MCPSession::~MCPSession() {
  if (to_ >= 0) ::close(to_);
  child_.reset();  // kills and reaps the server
  if (from_ >= 0) ::close(from_);
}

bool MCPSession::Send(const std::string& line) {
  std::string l = line + "\n";
  return ::write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

std::string MCPSession::ReadLineWith(std::string_view want, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    size_t nl;
    while ((nl = buf_.find('\n')) != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (line.find(want) != std::string::npos) return line;
    }
    struct pollfd p {
      from_, POLLIN, 0
    };
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buf_.append(chunk, static_cast<size_t>(n));
  }
  return "";
}

}  // namespace quarn::lib::testkit
