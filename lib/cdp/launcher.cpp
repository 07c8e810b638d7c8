#include "lib/cdp/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "lib/base/fs.h"
#include "lib/base/strings.h"

namespace quarn::lib::cdp {

namespace fs = base;

Launcher::Launcher() {
  flags_ = {
      {"headless", ""},
      {"no-first-run", ""},
      {"no-startup-window", ""},
      {"disable-dev-shm-usage", ""},
      {"disable-background-networking", ""},
      {"disable-background-timer-throttling", ""},
      {"disable-backgrounding-occluded-windows", ""},
      {"disable-breakpad", ""},
      {"disable-client-side-phishing-detection", ""},
      {"disable-component-extensions-with-background-pages", ""},
      {"disable-default-apps", ""},
      {"disable-hang-monitor", ""},
      {"disable-ipc-flooding-protection", ""},
      {"disable-popup-blocking", ""},
      {"disable-prompt-on-repost", ""},
      {"disable-renderer-backgrounding", ""},
      {"disable-sync", ""},
      {"disable-site-isolation-trials", ""},
      {"enable-automation", ""},
      {"metrics-recording-only", ""},
      {"use-mock-keychain", ""},
      // The protocol runs over descriptors 3 and 4: no port that any local
      // user could connect to.
      {"remote-debugging-pipe", ""},
      {"disable-features", "site-per-process,TranslateUI"},
      {"enable-features", "NetworkService,NetworkServiceInProcess"},
      {"force-color-profile", "srgb"},
  };
}

Launcher& Launcher::Bin(std::string path) {
  bin_ = std::move(path);
  return *this;
}

Launcher& Launcher::Set(const std::string& name, std::string value) {
  for (auto& [n, v] : flags_) {
    if (n == name) {
      v = std::move(value);
      return *this;
    }
  }
  flags_.emplace_back(name, std::move(value));
  return *this;
}

Launcher& Launcher::Delete(const std::string& name) {
  std::erase_if(flags_, [&](const auto& f) { return f.first == name; });
  return *this;
}

bool Launcher::Has(const std::string& name) const {
  return std::any_of(flags_.begin(), flags_.end(), [&](const auto& f) { return f.first == name; });
}

std::string Launcher::Get(const std::string& name) const {
  for (const auto& [n, v] : flags_)
    if (n == name) return v;
  return "";
}

Launcher& Launcher::Headless(bool on) {
  return on ? Set("headless") : Delete("headless");
}

Launcher& Launcher::Env(std::vector<std::string> env) {
  env_ = std::move(env);
  return *this;
}

Launcher& Launcher::StartTimeout(Duration d) {
  start_timeout_ = d;
  return *this;
}

std::vector<std::string> Launcher::Args(const std::string& profile_dir) const {
  std::vector<std::string> args;
  for (const auto& [n, v] : flags_) {
    if (n == "user-data-dir") continue;
    args.push_back(v.empty() ? "--" + n : "--" + n + "=" + v);
  }
  args.push_back("--user-data-dir=" + profile_dir);
  return args;
}

namespace {

// The last few non-empty lines of a log, joined by "; ".
std::string Tail(const std::string& text, size_t max) {
  std::vector<std::string_view> lines;
  std::string_view t = text;
  size_t budget = 0;
  while (!t.empty() && lines.size() < 4) {
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
    size_t nl = t.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? t : t.substr(nl + 1);
    t = nl == std::string_view::npos ? std::string_view() : t.substr(0, nl);
    if (line.empty()) continue;
    if (budget + line.size() > max) break;
    budget += line.size();
    lines.push_back(line);
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += "; ";
    out += *it;
  }
  return out;
}

// The temporary folders are named kFolderPrefix and a random number.
constexpr std::string_view kFolderPrefix = "quarn-browser-";
// How long a sweep leaves a folder that holds neither log nor profile: its
// launch may have made it and not yet taken its lock.
constexpr Duration kUnclaimedFolderGrace = std::chrono::minutes(1);

bool IsFolderName(std::string_view name) {
  if (!name.starts_with(kFolderPrefix)) return false;
  name.remove_prefix(kFolderPrefix.size());
  return !name.empty() && name.size() <= 10 && name.find_first_not_of("0123456789") == name.npos;
}

// Calls fn with the PID and the command line (arguments NUL-separated) of
// every other process whose command line can be read.
void ForEachCommandLine(const std::function<void(pid_t, const std::string&)>& fn) {
  auto entries = fs::ReadDir("/proc");
  if (!entries) return;
  const pid_t self = ::getpid();
  for (const auto& e : *entries) {
    if (e.name.empty() || e.name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(e.name));
    if (pid == self) continue;
    auto cmdline = fs::ReadFile("/proc/" + e.name + "/cmdline");
    if (cmdline) fn(pid, *cmdline);
  }
}

// Helpers such as the crash handler leave the browser's process group and
// outlive it briefly; they name the profile folder on their command line,
// which is unique to this launch.
void KillStragglers(const std::string& dir) {
  ForEachCommandLine([&](pid_t pid, const std::string& cmdline) {
    if (cmdline.find(dir + "/") != std::string::npos) ::kill(pid, SIGKILL);
  });
}

// Kills the process pid when it is still one of this user's and still
// names the folder (its PID was not taken by another since it was read).
void KillIfStillNaming(pid_t pid, const std::string& named, uid_t me) {
  auto h = base::ProcessHandle::Open(pid);
  if (!h) return;  // it is gone
  const std::string proc = "/proc/" + std::to_string(pid);
  auto cmdline = fs::ReadFile(proc + "/cmdline");
  if (!cmdline || cmdline->find(named) == std::string::npos) return;
  struct stat st;
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != me) return;
  (void)h->Signal(SIGKILL);  // gone meanwhile or not, the folder goes next
}

// Opens the folder at path (not through a link) and takes its exclusive
// flock without waiting: EWOULDBLOCK while another holds it.
Result<fs::File> TryLockFolder(const std::string& path) {
  auto f = fs::OpenFile(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!f) return Fail(f.error());
  if (::flock(f->fd(), LOCK_EX | LOCK_NB) != 0) return Fail(fs::NewPathError("flock", path, errno));
  return std::move(*f);
}

// The lock of a launch's own new folder. A sweep may hold it for a moment
// while it looks the folder over; it is waited for that long. Without it
// (a file system without locks) the folder goes unlocked: the sweep still
// spares it while the browser runs.
fs::File LockOwnFolder(const Context& ctx, const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    auto f = TryLockFolder(path);
    if (f) return std::move(*f);
    if (fs::ErrnoOf(f.error()) != EWOULDBLOCK || ctx.WaitFor(std::chrono::milliseconds(1))) break;
  }
  return {};
}

}  // namespace

int SweepStaleFolders(const std::string& tmp, Duration grace,
                      std::chrono::system_clock::time_point now) {
  auto entries = fs::ReadDir(tmp);
  if (!entries) return 0;
  struct stale {
    std::string name, path;
    fs::File lock;  // held until the folder is gone
  };
  std::vector<stale> found;
  const uid_t me = ::geteuid();
  for (const auto& e : *entries) {
    if (!IsFolderName(e.name)) continue;
    std::string path = fs::filepath::Join({tmp, e.name});
    auto lock = TryLockFolder(path);  // a link, or a folder a live launch holds, stops here
    if (!lock) continue;
    struct stat st;
    if (::fstat(lock->fd(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
    struct stat sub;
    const bool claimed = ::fstatat(lock->fd(), "browser.log", &sub, AT_SYMLINK_NOFOLLOW) == 0 ||
                         ::fstatat(lock->fd(), "profile", &sub, AT_SYMLINK_NOFOLLOW) == 0;
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!claimed && now - changed < grace) continue;
    found.push_back({e.name, std::move(path), std::move(*lock)});
  }
  if (found.empty()) return 0;
  // A browser still running in a folder keeps it: one of a launch that took
  // no lock, or one that outlived its owner for the moment its pipe takes
  // to close. Its helpers (the crash handler) linger on after it; they go
  // with the folder, as they would with the launch.
  struct helper {
    pid_t pid;
    size_t folder;
  };
  std::vector<helper> helpers;
  std::vector<bool> browsing(found.size(), false);
  ForEachCommandLine([&](pid_t pid, const std::string& cmdline) {
    for (size_t k = 0; k < found.size(); ++k) {
      const std::string named = "/" + found[k].name + "/";
      if (cmdline.find(named) == std::string::npos) continue;
      bool browser = false;
      for (std::string_view arg : base::Split(cmdline, std::string_view("\0", 1)))
        browser = browser || (arg.starts_with("--user-data-dir=") && base::Contains(arg, named));
      if (browser)
        browsing[k] = true;
      else
        helpers.push_back({pid, k});
    }
  });
  for (const auto& h : helpers)
    if (!browsing[h.folder]) KillIfStillNaming(h.pid, "/" + found[h.folder].name + "/", me);
  int removed = 0;
  for (size_t k = 0; k < found.size(); ++k) {
    if (browsing[k]) continue;
    if (!fs::RemoveAll(found[k].path)) removed++;  // a link below it goes, never what it names
  }
  return removed;
}

Result<std::shared_ptr<BrowserProcess>> Launcher::Launch(const Context& ctx) const {
  if (Error e = ctx.Err()) return Fail(e);
  std::shared_ptr<BrowserProcess> bp(new BrowserProcess());
  // The profile goes below the TMPDIR of the environment handed in ("/tmp"
  // without one), where the folders of killed launches are swept first.
  const std::string tmp = fs::TempDir(env_ ? fs::Environment(*env_) : fs::Environment());
  // Housekeeping: a folder it cannot remove is left for a later launch.
  (void)SweepStaleFolders(tmp, kUnclaimedFolderGrace, std::chrono::system_clock::now());
  auto dir = fs::MkdirTemp(tmp, std::string(kFolderPrefix) + "*");
  if (!dir) return Fail(dir.error());
  bp->dir_ = *dir;
  bp->lock_ = LockOwnFolder(ctx, bp->dir_);
  bp->killed_ = true;                                     // nothing to kill until the process runs
  auto cleanup = [&] { (void)fs::RemoveAll(bp->dir_); };  // best effort on the failure path
  if (Error e = fs::Mkdir(bp->ProfileDir(), 0700)) {
    cleanup();
    return Fail(e);
  }
  auto log = fs::OpenFile(bp->dir_ + "/browser.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!log) {
    cleanup();
    return Fail(log.error());
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    Error e = base::Errorf("socketpair: %w", base::Errno(errno));
    cleanup();
    return Fail(e);
  }
  base::Command cmd;
  cmd.path = bin_;
  cmd.argv.push_back(bin_);
  for (auto& a : Args(bp->ProfileDir())) cmd.argv.push_back(std::move(a));
  cmd.env = env_;
  cmd.out = base::Stdio::Null();
  cmd.err = base::Stdio::ToFd(log->fd());
  cmd.extra_fds = {{3, sv[1]}, {4, sv[1]}};
  cmd.wait_delay = Duration(0);
  auto proc = base::Process::Start(base::Background(), std::move(cmd));
  ::close(sv[1]);
  (void)log->Close();  // the child holds its own copy of the log
  if (!proc) {
    ::close(sv[0]);
    cleanup();
    return Fail(proc.error());
  }
  bp->proc_ = std::move(*proc);
  bp->pid_ = bp->proc_->Pid();
  bp->killed_ = false;
  bp->conn_ = Conn::Open(sv[0], sv[0]);

  auto r = bp->conn_->Call(ctx, "Browser.getVersion", json::Value(), "", start_timeout_);
  if (r) return bp;
  Error err = r.error();
  if (base::Is(err, ErrClosed)) {
    // When the browser went away, say how, with what it logged.
    for (int i = 0; i < 50 && !bp->Exited(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (bp->Exited()) {
      Error st = bp->proc_->Wait();
      std::string how = base::Sprintf("browser exited before answering (%s)",
                                      st ? st.Message() : std::string("exit status 0"));
      std::string tail = bp->LogTail();
      err = tail.empty() ? base::NewError(how) : base::Errorf("%s: %s", how, tail);
    }
  }
  bp->Kill(Duration(0));
  return Fail(err);
}

BrowserProcess::~BrowserProcess() {
  Kill(Duration(0));
}

std::string BrowserProcess::ProfileDir() const {
  return dir_ + "/profile";
}

std::string BrowserProcess::LogTail(size_t max) const {
  auto text = fs::ReadFile(dir_ + "/browser.log");
  if (!text) return "";
  return Tail(*text, max);
}

bool BrowserProcess::Exited() const {
  return !proc_ || proc_->Exited();
}

void BrowserProcess::Kill(Duration grace) {
  std::lock_guard<std::mutex> l(mu_);
  if (killed_) return;
  killed_ = true;
  auto until = base::Clock::now() + grace;
  while (!proc_->Exited() && base::Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  proc_->Kill();
  (void)proc_->Wait();  // killed on purpose: its exit says nothing
  if (conn_) conn_->Close(base::NewError("browser killed"));
  KillStragglers(dir_);
  (void)fs::RemoveAll(dir_);  // best effort: the profile is temporary
  (void)lock_.Close();        // the folder is gone, or left for a sweep
}

}  // namespace quarn::lib::cdp
