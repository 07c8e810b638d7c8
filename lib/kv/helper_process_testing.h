// Test support: runs the lock helper as a second process and waits until it
// reports that it holds its transaction. Header-only; tests only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace quarn::lib::kv::testing {

class HelperProcess {
 public:
  // Starts `exe args...` and blocks until it prints "ready". ok() is false
  // when it could not start or exited first.
  HelperProcess(const std::string& exe, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string got;
    char c;
    while (::read(fds[0], &c, 1) == 1) {
      got.push_back(c);
      if (got.ends_with("ready\n")) {
        ready_ = true;
        break;
      }
    }
    out_ = fds[0];
  }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;
  ~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }

  bool ok() const { return ready_; }
  // Kills the helper at once, in the middle of whatever it does.
  void Kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
    Wait();
  }
  // Waits for the helper to end; its exit status.
  int Wait() {
    if (pid_ <= 0 || reaped_) return status_;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
  int status_ = -1;
};

}  // namespace quarn::lib::kv::testing
