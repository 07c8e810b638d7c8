/*
 * Runs one program to its end and sorts the outcome into exit code, timeout or start failure. With
 * a terminal asked for, standard error goes through a pseudo-terminal pair that a second thread
 * drains while the calling thread waits in RunCommand. The two threads share the collected text
 * and the exited flag, and the text is touched by the caller only after the join.
 */
#include "lib/testkit/binary.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/process.h"

namespace quarn::lib::testkit {

namespace base = quarn::lib::base;

BinaryResult RunBinary(const std::string& path, const std::vector<std::string>& args,
                       const BinaryOptions& options) {
  base::Command cmd;
  cmd.path = path;
  cmd.argv.push_back(path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = options.env;
  cmd.stdin_data = options.stdin_data;
  cmd.dir = options.dir;
  cmd.timeout = options.timeout;

  // A terminal for standard error: the child writes to the slave side, a
  // reader drains the master side until every slave descriptor is closed.
  int master = -1, slave = -1;
  std::string terminal_out;
  std::thread reader;
  std::atomic<bool> exited = false;
  if (options.stderr_terminal) {
    // The reader thread has not started yet here, so the early return leaves nothing to join.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      BinaryResult failed;
      failed.start_error = "openpty failed";
      return failed;
    }
    struct termios t;
    if (::tcgetattr(slave, &t) == 0) {
      // With output processing on, the terminal could turn a written "\n" into "\r\n".
      t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      ::tcsetattr(slave, TCSANOW, &t);
    }
    cmd.err = base::Stdio::ToFd(slave);
    reader = std::thread([master, &terminal_out, &exited] {
      char buf[4096];
      // A descendant that keeps the terminal open is given up on a second
      // after the child itself ended.
      std::chrono::steady_clock::time_point give_up = std::chrono::steady_clock::time_point::max();
      for (;;) {
        struct pollfd p {
          master, POLLIN, 0
        };
        // The 100 ms limit wakes the reader on a silent terminal so that it can notice the child's
        // end.
        int ready = ::poll(&p, 1, 100);
        if (ready == 0) {
          // The deadline is set once, at the first quiet poll after the exit: if that comes at 100
          // ms, the reader gives up at the first quiet poll from 1100 ms on.
          if (exited.load() && give_up == std::chrono::steady_clock::time_point::max())
            give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
          if (std::chrono::steady_clock::now() >= give_up) break;
          continue;
        }
        if (ready < 0 && errno == EINTR) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
          terminal_out.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // EIO once the last slave descriptor is closed
        }
      }
    });
  }
  auto r = base::RunCommand(base::Background(), cmd);
  if (options.stderr_terminal) {
    exited = true;
    ::close(slave);
    // The reader uses master and terminal_out, so both must outlive it. Our own slave descriptor
    // is closed first, since holding it would keep the end of the terminal from being reported.
    reader.join();
    ::close(master);
    r.err_out.data = std::move(terminal_out);
  }
  BinaryResult out;
  out.exit_code = r.exit_code;
  out.out = std::move(r.out.data);
  out.err = std::move(r.err_out.data);
  // An error that comes with an exit code of 0 or more is left to exit_code alone. Below zero, an
  // ExitError that is no timeout sets neither timed_out nor start_error.
  if (r.error && r.exit_code < 0) {
    if (base::IsTimeout(r.error))
      out.timed_out = true;
    else if (!base::As<base::ExitError>(r.error))
      out.start_error = r.error.Message();
  }
  return out;
}

}  // namespace quarn::lib::testkit
