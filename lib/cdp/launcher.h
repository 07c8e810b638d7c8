// Launching a headless browser with the DevTools protocol on a pipe.
//
// A Launcher holds the executable, the command-line switches (the defaults
// below, changed with Set and Delete), the environment and the start
// time-out. Launch makes a private temporary folder (0700) holding a fresh
// profile and the browser's error log, starts the browser in its own
// process group with the protocol on descriptors 3 (the browser reads) and
// 4 (the browser writes) and no other inherited descriptor, and waits until
// the browser answers on the pipe. The BrowserProcess it gives ends the
// browser's whole process group and removes the folder when it is killed or
// destroyed. It holds an flock on the folder meanwhile, so that a folder
// left behind by a process killed outright tells itself apart: each Launch
// first sweeps such folders (SweepStaleFolders).
//
// A Launcher is a plain value. A BrowserProcess is safe to use from any
// thread; Kill may be called more than once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/cdp/conn.h"

namespace quarn::lib::cdp {

class BrowserProcess;

// Removes from tmp the temporary folders that launches of processes since
// killed left behind (a profile of a few megabytes each), and says how many
// it removed. A folder goes only when all of these hold: its name is one
// Launch gives ("quarn-browser-" and digits); it is a folder itself, never
// a link (none is followed, at its place or below it); this user owns it;
// no live launch holds its lock; no browser runs in it (one of a launch
// that took no lock, or one that outlived its owner); and it holds the log
// or the profile (its launch got past taking the lock), or it was last
// changed more than grace before now. The browser's helpers that still
// name a folder that goes (a crash handler outlives the browser) are
// killed first. What cannot be read or removed is left for a later sweep.
int SweepStaleFolders(const std::string& tmp, Duration grace,
                      std::chrono::system_clock::time_point now);

class Launcher {
 public:
  // The default switches: headless, no first run, no background networking,
  // a fresh profile, the protocol on a pipe and the rest of the usual set.
  Launcher();

  Launcher& Bin(std::string path);
  const std::string& BinPath() const { return bin_; }
  // Sets a switch ("user-agent", "...") to a value; "" for a bare switch.
  Launcher& Set(const std::string& name, std::string value = "");
  Launcher& Delete(const std::string& name);
  bool Has(const std::string& name) const;
  // The switch's value, "" when absent or bare.
  std::string Get(const std::string& name) const;
  Launcher& Headless(bool on);
  // The browser's whole environment (by default this process's); its
  // TMPDIR holds the profile folder ("/tmp" when none is handed in).
  Launcher& Env(std::vector<std::string> env);
  Launcher& StartTimeout(Duration d);

  // The arguments after the program name, with the profile folder given.
  std::vector<std::string> Args(const std::string& profile_dir) const;

  // Starts the browser and waits for its first answer. Errors read like
  // "fork/exec PATH: ..." or "browser closed the pipe before answering
  // (LOG TAIL)". ctx bounds the wait only; the browser lives until killed.
  Result<std::shared_ptr<BrowserProcess>> Launch(const Context& ctx) const;

 private:
  std::string bin_;
  std::vector<std::pair<std::string, std::string>> flags_;
  std::optional<std::vector<std::string>> env_;
  Duration start_timeout_ = std::chrono::seconds(30);
};

class BrowserProcess {
 public:
  ~BrowserProcess();
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  const std::shared_ptr<Conn>& conn() const { return conn_; }
  pid_t Pid() const { return pid_; }
  // The temporary folder (removed by Kill) and the profile inside it.
  const std::string& Dir() const { return dir_; }
  std::string ProfileDir() const;
  // The last lines the browser wrote to its error log (at most max bytes).
  std::string LogTail(size_t max = 2048) const;
  bool Exited() const;

  // Waits up to grace for the browser to exit on its own, then kills its
  // process group, reaps it and removes the temporary folder.
  void Kill(Duration grace = std::chrono::seconds(1));

 private:
  friend class Launcher;
  BrowserProcess() = default;
  std::unique_ptr<base::Process> proc_;
  std::shared_ptr<Conn> conn_;
  pid_t pid_ = -1;
  std::string dir_;
  base::File lock_;  // holds the folder's flock until the folder is removed
  std::mutex mu_;
  bool killed_ = false;
};

}  // namespace quarn::lib::cdp
