/*
 * Reads and edits environments, finds executables on the search path, and runs child processes
 * with captured output, fed input, timeouts and group kill. Process::Start resolves the program,
 * spawns it through SpawnChild and gives the pipes to one thread running ProcessState::Loop, which
 * feeds stdin, collects output, kills when the context ends and reaps the child. Wait joins that
 * thread, then turns the status into an Error once and keeps it. The state's mu guards the reaping
 * and kill flags shared with callers, while the output buffers belong to the thread until it has
 * been joined.
 */
#include "lib/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/base/fs.h"
#include "lib/base/sync.h"

extern char** environ;

namespace quarn::lib::base {

// ---- environment ----

std::vector<std::string> Environ() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

namespace {

std::string_view EntryName(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

Environment::Environment() : entries_(std::make_shared<const std::vector<std::string>>()) {}

Environment::Environment(std::vector<std::string> entries)
    : entries_(std::make_shared<const std::vector<std::string>>(std::move(entries))) {}

Environment Environment::FromProcess() {
  return Environment(Environ());
}

std::optional<std::string> Environment::Lookup(std::string_view name) const {
  for (const auto& e : *entries_) {
    // The '=' must stand right after the name, so looking for "PATH" passes over "PATHX=1"; for
    // "PATH=/bin" the value starts at index 5.
    if (e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name))
      return e.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::string Environment::Get(std::string_view name) const {
  return Lookup(name).value_or("");
}

Environment Environment::With(std::string_view name, std::string_view value) const {
  std::vector<std::string> next = *entries_;
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : next) {
    if (EntryName(e) == name) {
      e = std::move(entry);
      return Environment(std::move(next));
    }
  }
  next.push_back(std::move(entry));
  return Environment(std::move(next));
}

Environment Environment::Without(std::string_view name) const {
  std::vector<std::string> next;
  for (const auto& e : *entries_) {
    if (EntryName(e) != name) next.push_back(e);
  }
  return Environment(std::move(next));
}

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string Getenv(std::string_view name) {
  return LookupEnv(name).value_or("");
}

namespace {
bool ValidEnvName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
}  // namespace

Error Setenv(std::string_view name, std::string_view value) {
  if (!ValidEnvName(name) || value.find('\0') != std::string_view::npos)
    return WrapError("setenv: invalid argument", {Errno(EINVAL)});
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    return WrapError("setenv: " + ErrnoText(errno), {Errno(errno)});
  return Error();
}

Error Unsetenv(std::string_view name) {
  if (!ValidEnvName(name)) return WrapError("unsetenv: invalid argument", {Errno(EINVAL)});
  ::unsetenv(std::string(name).c_str());
  return Error();
}

namespace {
std::vector<std::string> SplitNul(const std::string& data) {
  std::vector<std::string> out;
  size_t start = 0;
  // A NUL ends an entry and start moves past it, so the closing NUL adds no empty entry, while two
  // NULs in a row keep the empty argument between them.
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    out.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
}  // namespace

Result<std::vector<std::string>> CommandLine() {
  auto data = ReadFile("/proc/self/cmdline");
  if (!data) return Fail(data.error());
  return SplitNul(*data);
}

Result<std::vector<std::string>> ProcessEnviron(pid_t pid) {
  auto data = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  if (!data) return Fail(data.error());
  return SplitNul(*data);
}

Result<ProcessHandle> ProcessHandle::Open(pid_t pid) {
  if (pid <= 0) return Fail(Errno(ESRCH));
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return Fail(Errno(errno));
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return ProcessHandle(fd, pid);
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    pid_ = o.pid_;
    o.fd_ = -1;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Error ProcessHandle::Signal(int sig) const {
  if (::syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) != 0) return Errno(errno);
  return Error();
}

bool ProcessHandle::Alive() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;  // readable once the process has exited
}

// ---- search path ----

const Error ErrExecNotFound = NewError("executable file not found in $PATH");

std::string ExecError::Message() const {
  return "exec: " + Quote(name_) + ": " + err_.Message();
}

namespace {

// No error when path is a file this process may execute.
Error FindExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return NewPathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    int e = errno;
    // If the call itself is missing or refused, the mode bits decide: 0755 passes because a bit of
    // 0111 is set, 0644 gives ErrPermission.
    if (e == ENOSYS || e == EPERM) return (st.st_mode & 0111) ? Error() : ErrPermission;
    return Errno(e);
  }
  return Error();
}

}  // namespace

Result<std::string> LookPath(std::string_view file) {
  return LookPath(file, Getenv("PATH"));
}

Result<std::string> LookPath(std::string_view file, std::string_view path_list) {
  std::string name(file);
  if (name.find('/') != std::string::npos) {
    if (Error e = FindExecutable(name)) return Fail(MakeError<ExecError>(name, e));
    return name;
  }
  std::string path(path_list);
  size_t start = 0;
  // The pieces of "/a::b:/c" are "/a", "", "b" and "/c"; the empty and the relative one are
  // skipped, so nothing is picked up from the current directory. An empty list gives one empty
  // piece and ends in ErrExecNotFound.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = filepath::Join({dir, name});
    if (!FindExecutable(candidate)) return candidate;
  }
  return Fail(MakeError<ExecError>(name, ErrExecNotFound));
}

// ---- exit errors ----

std::string ExitError::Message() const {
  if (signal_ == 0) return "exit status " + std::to_string(code_);
  // For signal 9 the description "Killed" becomes "signal: killed"; adding 32 turns an ASCII
  // capital into its small letter. A signal without a description is shown by its number.
  const char* d = sigdescr_np(signal_);
  std::string s = d ? d : "signal " + std::to_string(signal_);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return "signal: " + s + (core_ ? " (core dumped)" : "");
}

std::vector<Error> ExitError::Unwrap() const {
  if (cause_) return {cause_};
  return {};
}

// ---- running ----

struct ProcessState {
  pid_t pid = -1;
  int pidfd = -1;
  // A non-blocking pipe that gets Loop out of poll when the context ends or Kill is called.
  int wake_r = -1, wake_w = -1;
  int stdin_fd = -1;
  std::string stdin_data;
  size_t stdin_pos = 0;
  int out_fd = -1, err_fd = -1;
  size_t out_limit = 0, err_limit = 0;
  Duration wait_delay{0};
  Context ctx;
  CancelFunc cancel_timeout;
  std::function<bool()> stop_after;
  std::thread io;

  std::mutex wait_mu;  // serialises Wait
  // Guards the flags, kill_cause, status and result below; the I/O thread writes out and err
  // without it.
  std::mutex mu;
  bool reaped = false;
  bool kill_requested = false;
  bool killed = false;
  Error kill_cause;  // the context's error when the context caused the kill
  int status = 0;
  Output out, err;
  bool waited = false;
  Error result;

  ~ProcessState() {
    for (int fd : {pidfd, wake_r, wake_w, stdin_fd, out_fd, err_fd})
      if (fd >= 0) ::close(fd);
  }

  void Wake() {
    // The byte's value means nothing. If the pipe is full the write is lost, which does no harm,
    // since a full pipe already wakes the poll.
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_w, &c, 1);
  }

  // Called with mu held.
  void KillGroupLocked(Error cause) {
    if (reaped || killed) return;
    ::kill(-pid, SIGKILL);
    // From here on the first cause stands: after Kill() with its empty cause, a context that ends
    // later does not replace it.
    killed = true;
    kill_cause = std::move(cause);
  }

  bool TryReap() {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return false;
    std::lock_guard<std::mutex> l(mu);
    reaped = true;
    status = st;
    return true;
  }

  void Drain(int& fd, Output& o, size_t limit) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        // Bytes past the limit are still read and counted, so that the child does not block on a
        // full pipe. With limit 10, 8 bytes held and 5 read, room is 2: data grows to 10 and total
        // by 5.
        size_t room = limit > o.data.size() ? limit - o.data.size() : 0;
        o.data.append(buf, std::min(room, static_cast<size_t>(n)));
        o.total += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      ::close(fd);  // end of stream or a read error
      fd = -1;
      return;
    }
  }

  // Writes until the pipe is full and leaves stdin_pos for the next call. After the last byte the
  // descriptor must be closed, or the child would never see end of file.
  void FeedStdin() {
    while (stdin_pos < stdin_data.size()) {
      ssize_t n = ::write(stdin_fd, stdin_data.data() + stdin_pos, stdin_data.size() - stdin_pos);
      if (n > 0) {
        stdin_pos += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      break;  // the child closed its end
    }
    ::close(stdin_fd);
    stdin_fd = -1;
  }

  void Loop() {
    // A child that stops reading must not raise SIGPIPE in this program:
    // a signal caused by this thread's write stays pending here and is
    // discarded when the thread ends.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);

    if (stdin_fd >= 0 && stdin_data.empty()) {
      ::close(stdin_fd);
      stdin_fd = -1;
    }
    std::optional<TimePoint> pipes_deadline;
    for (;;) {
      bool is_reaped;
      {
        std::lock_guard<std::mutex> l(mu);
        is_reaped = reaped;
        if (!reaped && (kill_requested || ctx.Done()))
          KillGroupLocked(kill_requested ? Error() : ctx.Err());
      }
      if (!is_reaped && TryReap()) is_reaped = true;
      // A grandchild may still hold the child's ends of the pipes, and end of file would not come
      // before it ends. So the wait for it stops after wait_delay or when the context ends; a
      // delay of zero leaves only the final Drain.
      if (is_reaped && !pipes_deadline) pipes_deadline = Clock::now() + wait_delay;
      bool pipes_open = out_fd >= 0 || err_fd >= 0;
      if (is_reaped && (!pipes_open || Clock::now() >= *pipes_deadline || ctx.Done())) break;

      pollfd fds[5];
      int n = 0;
      auto add = [&](int fd, short ev) {
        if (fd >= 0) fds[n++] = {fd, ev, 0};
      };
      add(wake_r, POLLIN);
      add(out_fd, POLLIN);
      add(err_fd, POLLIN);
      add(stdin_fd, POLLOUT);
      if (!is_reaped) add(pidfd, POLLIN);
      int timeout_ms = -1;
      if (!is_reaped && pidfd < 0) timeout_ms = 10;  // no pidfd: poll for the exit
      if (is_reaped) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*pipes_deadline - Clock::now());
        // The cast cuts to whole milliseconds, so with 0.4 ms left count() is 0; the added 1 makes
        // poll sleep instead of spinning until the deadline.
        timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
      }
      int r = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
      if (r < 0 && errno != EINTR) break;
      for (int i = 0; i < n && r > 0; ++i) {
        // poll also reports hang-ups and errors that were not asked for, so a closed pipe leads
        // into Drain or FeedStdin too, whose failed read or write then closes it on this side.
        if (!fds[i].revents) continue;
        if (fds[i].fd == wake_r) {
          char buf[64];
          while (::read(wake_r, buf, sizeof buf) > 0) {
          }
        } else if (fds[i].fd == out_fd) {
          Drain(out_fd, out, out_limit);
        } else if (fds[i].fd == err_fd) {
          Drain(err_fd, err, err_limit);
        } else if (fds[i].fd == stdin_fd) {
          FeedStdin();
        }
      }
    }
    // Take what is already buffered, then let go of the pipes.
    if (out_fd >= 0) Drain(out_fd, out, out_limit);
    if (err_fd >= 0) Drain(err_fd, err, err_limit);
    for (int* fd : {&out_fd, &err_fd, &stdin_fd}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // Called once, by Wait, with the I/O thread joined and mu held. The context's callback only
  // writes to the wake pipe and does not take mu, so stopping it under the lock cannot deadlock.
  Error Finish() {
    if (stop_after) stop_after();
    if (cancel_timeout) cancel_timeout();
    if (WIFEXITED(status)) {
      int code = WEXITSTATUS(status);
      // A child may exit with 0 although the context ended and its group was signalled; the caller
      // then gets the context's error. After a plain Kill() kill_cause is empty and 0 counts as
      // success.
      if (code == 0) return killed && kill_cause ? kill_cause : Error();
      return MakeError<ExitError>(code, 0, false, Error());
    }
    if (WIFSIGNALED(status))
      return MakeError<ExitError>(-1, WTERMSIG(status), WCOREDUMP(status) != 0, kill_cause);
    return MakeError<ExitError>(-1, 0, false, Error());
  }
};

namespace {

// Closes what it holds at the end of the scope, on early returns as well. This process must not
// keep a child's writing end of a pipe, or Drain would never see end of file.
struct Fds {
  std::vector<int> list;
  ~Fds() {
    for (int fd : list) ::close(fd);
  }
  int Add(int fd) {
    list.push_back(fd);
    return fd;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

namespace {

// The program path for cmd, after the checks made before starting it.
Result<std::string> ResolveCommand(const Command& cmd) {
  if (cmd.argv.empty()) return Fail(NewError("exec: no command"));
  std::string path = cmd.path.empty() ? cmd.argv[0] : cmd.path;
  // A path with a slash goes on unchecked. posix_spawn runs the program after its file actions,
  // the chdir among them, so "./tool" is looked up in cmd.dir, not in this process's directory.
  if (path.find('/') == std::string::npos) {
    auto found = LookPath(path);
    if (!found) return Fail(found.error());
    path = *found;
  }
  if (!cmd.dir.empty()) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0) return Fail(NewPathError("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(NewPathError("chdir", cmd.dir, ENOTDIR));
  }
  return path;
}

// Starts the child; the pipe ends this process keeps go into s.
Result<pid_t> SpawnChild(Command& cmd, const std::string& path, ProcessState& s, bool detached) {
  // Sources for the child's descriptors are first copied above every target
  // number, so that one dup2 never overwrites the source of another.
  int top = 2;
  for (const auto& m : cmd.extra_fds) top = std::max(top, m.child_fd);
  // With child_fd values 3 and 5, top is 5 and high is 6: sources are copied to 6 or above, out of
  // reach of the dup2 targets 0 to 5.
  const int high = top + 1;
  Fds child_side;  // closed in this process once the child has started
  auto lift = [&](int fd) -> Result<int> {
    int d = ::fcntl(fd, F_DUPFD_CLOEXEC, high);
    if (d < 0) return Fail(NewPathError("fork/exec", path, errno));
    return child_side.Add(d);
  };
  // Only this process's end is made non-blocking, for the reads and writes that Loop drives by
  // poll; the child gets an ordinary blocking one. The parent's end belongs to s at once, so that
  // its destructor closes it if a later step fails.
  auto make_pipe = [&](int& parent_end, bool parent_reads) -> Result<int> {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Fail(NewPathError("fork/exec", path, errno));
    int mine = parent_reads ? p[0] : p[1];
    int theirs = parent_reads ? p[1] : p[0];
    ::fcntl(mine, F_SETFL, O_NONBLOCK);
    parent_end = mine;
    auto lifted = lift(theirs);
    ::close(theirs);
    return lifted;
  };

  SpawnSetup sp;
  int rc = 0;
  std::vector<std::pair<int, int>> dups;   // (source, target)
  std::vector<std::pair<int, int>> nulls;  // (target, flags)

  if (cmd.stdin_data && !detached) {
    s.stdin_data = std::move(*cmd.stdin_data);
    auto r = make_pipe(s.stdin_fd, false);
    if (!r) return Fail(r.error());
    dups.emplace_back(*r, 0);
  } else if (cmd.stdin_fd >= 0 && !detached) {
    auto r = lift(cmd.stdin_fd);
    if (!r) return Fail(r.error());
    dups.emplace_back(*r, 0);
  } else {
    nulls.emplace_back(0, O_RDONLY);
  }
  for (int target : {1, 2}) {
    const Stdio& io = target == 1 ? cmd.out : cmd.err;
    int& parent_end = target == 1 ? s.out_fd : s.err_fd;
    switch (io.kind) {
      case Stdio::Kind::Null:
        nulls.emplace_back(target, O_WRONLY);
        break;
      case Stdio::Kind::Capture: {
        if (detached) {
          nulls.emplace_back(target, O_WRONLY);
          break;
        }
        auto r = make_pipe(parent_end, true);
        if (!r) return Fail(r.error());
        dups.emplace_back(*r, target);
        break;
      }
      case Stdio::Kind::Inherit: {
        // A closed stream stays closed in the child.
        if (::fcntl(target, F_GETFD) < 0) break;
        auto r = lift(target);
        if (!r) return Fail(r.error());
        dups.emplace_back(*r, target);
        break;
      }
      case Stdio::Kind::Fd: {
        auto r = lift(io.fd);
        if (!r) return Fail(r.error());
        dups.emplace_back(*r, target);
        break;
      }
    }
  }
  for (const auto& m : cmd.extra_fds) {
    auto r = lift(m.parent_fd);
    if (!r) return Fail(r.error());
    dups.emplace_back(*r, m.child_fd);
  }
  // The child carries out the file actions in the order they are added: copies to the targets,
  // then /dev/null, then the closing, which would destroy the sources if it came first.
  for (auto [src, target] : dups)
    if ((rc = posix_spawn_file_actions_adddup2(&sp.fa, src, target)) != 0)
      return Fail(NewPathError("fork/exec", path, rc));
  for (auto [target, flags] : nulls)
    if ((rc = posix_spawn_file_actions_addopen(&sp.fa, target, "/dev/null", flags, 0)) != 0)
      return Fail(NewPathError("fork/exec", path, rc));
  // Numbers below `high` that no mapping fills are closed too.
  for (int fd = 3; fd < high; ++fd) {
    bool mapped =
        std::any_of(dups.begin(), dups.end(), [&](const auto& d) { return d.second == fd; });
    if (!mapped && (rc = posix_spawn_file_actions_addclose(&sp.fa, fd)) != 0)
      return Fail(NewPathError("fork/exec", path, rc));
  }
  // Takes the lifted sources with it, by now copied to their targets, and whatever else is open at
  // or above high without close-on-exec.
  if ((rc = posix_spawn_file_actions_addclosefrom_np(&sp.fa, high)) != 0)
    return Fail(NewPathError("fork/exec", path, rc));
  if (!cmd.dir.empty() && (rc = posix_spawn_file_actions_addchdir_np(&sp.fa, cmd.dir.c_str())) != 0)
    return Fail(NewPathError("fork/exec", path, rc));

  // Blocked and ignored signals survive an exec, so both are reset: a SIGPIPE ignored in this
  // process would otherwise stay ignored in the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&sp.attr, &none);
  posix_spawnattr_setsigdefault(&sp.attr, &all);
  // Group 0 makes the child lead a group numbered like its pid, which kill(-pid) needs to reach
  // its descendants too. A new session brings such a group by itself, so a detached child gets
  // only POSIX_SPAWN_SETSID.
  posix_spawnattr_setpgroup(&sp.attr, 0);
  short group = detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&sp.attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (auto& a : cmd.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  if (cmd.env) {
    // The last entry for a name wins.
    std::vector<std::string>& list = *cmd.env;
    std::vector<std::string> kept;
    // Going from the back meets the last entry for a name first: {A=1, B=2, A=3} gives kept as
    // {A=3, B=2}, which is then turned round to {B=2, A=3}.
    for (size_t i = list.size(); i-- > 0;) {
      std::string_view name = std::string_view(list[i]).substr(0, list[i].find('='));
      bool seen = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
        return std::string_view(k).substr(0, k.find('=')) == name;
      });
      if (!seen) kept.push_back(list[i]);
    }
    std::reverse(kept.begin(), kept.end());
    // Put back into cmd.env because envp points into these strings, which must live until
    // posix_spawn returns; kept ends with this block.
    list = std::move(kept);
    for (auto& e : list) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid;
  rc = posix_spawn(&pid, path.c_str(), &sp.fa, &sp.attr, argv.data(), env);
  if (rc != 0) return Fail(NewPathError("fork/exec", path, rc));
  return pid;
}

}  // namespace

Result<std::unique_ptr<Process>> Process::Start(const Context& ctx, Command cmd) {
  auto resolved = ResolveCommand(cmd);
  if (!resolved) return Fail(resolved.error());
  const std::string& path = *resolved;
  if (Error e = ctx.Err()) return Fail(e);

  auto s = std::make_shared<ProcessState>();
  s->wait_delay = cmd.wait_delay;
  s->out_limit = cmd.out.limit;
  s->err_limit = cmd.err.limit;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return Fail(NewPathError("fork/exec", path, errno));
  s->wake_r = wake[0];
  s->wake_w = wake[1];
  auto pid = SpawnChild(cmd, path, *s, false);
  if (!pid) return Fail(pid.error());
  s->pid = *pid;
  s->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s->pid, 0));

  s->ctx = ctx;
  if (cmd.timeout > Duration::zero()) {
    auto [tctx, cancel] = WithTimeout(ctx, cmd.timeout);
    s->ctx = tctx;
    s->cancel_timeout = cancel;
  }
  // The callback holds the state weakly: stop_after lives in the state, so a strong pointer could
  // keep the state alive through its own callback.
  std::weak_ptr<ProcessState> weak = s;
  s->stop_after = AfterFunc(s->ctx, [weak] {
    if (auto st = weak.lock()) st->Wake();
  });
  // A raw pointer is enough, because Wait joins the thread before ~Process lets the state go.
  auto io = StartThread([raw = s.get()] { raw->Loop(); });
  if (!io) {
    // Nobody could serve the child's pipes: it goes at once.
    (void)s->stop_after();  // whether it ran or not, the state goes below
    ::kill(-s->pid, SIGKILL);
    int st;
    while (::waitpid(s->pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (s->cancel_timeout) s->cancel_timeout();
    return Fail(io.error());
  }
  s->io = std::move(*io);
  return std::unique_ptr<Process>(new Process(std::move(s)));
}

Result<pid_t> StartDetached(Command cmd) {
  auto resolved = ResolveCommand(cmd);
  if (!resolved) return Fail(resolved.error());
  ProcessState unused;  // a detached child gets no pipes
  auto pid = SpawnChild(cmd, *resolved, unused, true);
  if (!pid) return Fail(pid.error());
  // Reap it whenever it ends, so that it never lingers as a zombie (without
  // a thread for that it stays one until this process ends).
  auto reaper = StartThread([p = *pid] {
    int st;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  });
  if (reaper) reaper->detach();
  return *pid;
}

// A process nobody waited for is killed and reaped here, so destruction can block until Loop has
// ended. The lock is given up before Kill, which takes the same mutex again.
Process::~Process() {
  if (!s_) return;
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->waited) return;
  }
  Kill();
  (void)Wait();  // reaping only: nobody reads this exit
}

pid_t Process::Pid() const {
  return s_->pid;
}

void Process::Kill() {
  {
    std::lock_guard<std::mutex> l(s_->mu);
    if (s_->reaped) return;
    s_->kill_requested = true;
    s_->KillGroupLocked(Error());
  }
  s_->Wake();
}

Error Process::Wait() {
  // Held over the join, so that a second caller waits and then gets the stored result. mu cannot
  // be held there, because Loop needs it to finish.
  std::lock_guard<std::mutex> wl(s_->wait_mu);
  if (s_->io.joinable()) s_->io.join();
  std::lock_guard<std::mutex> l(s_->mu);
  if (!s_->waited) {
    s_->waited = true;
    s_->result = s_->Finish();
  }
  return s_->result;
}

// Takes no lock: the I/O thread appends to the output until it ends, so read it only once Wait has
// returned. The reference is good as long as the state lives.
const Output& Process::Stdout() const {
  return s_->out;
}
const Output& Process::Stderr() const {
  return s_->err;
}

int Process::ExitCode() const {
  std::lock_guard<std::mutex> l(s_->mu);
  if (!s_->waited || !WIFEXITED(s_->status)) return -1;
  return WEXITSTATUS(s_->status);
}

// Turns true when the child is reaped, which can be before Wait would return, as Loop may still be
// reading the pipes.
bool Process::Exited() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->reaped;
}

RunResult RunCommand(const Context& ctx, const Command& cmd) {
  RunResult r;
  auto p = Process::Start(ctx, cmd);
  if (!p) {
    r.error = p.error();
    return r;
  }
  // Wait comes first: before it ExitCode gives -1 and the outputs may still be growing. They are
  // copied, since the originals go with p when this function returns.
  r.error = (*p)->Wait();
  r.exit_code = (*p)->ExitCode();
  r.out = (*p)->Stdout();
  r.err_out = (*p)->Stderr();
  return r;
}

}  // namespace quarn::lib::base
