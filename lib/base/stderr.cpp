/*
 * Writes text to descriptor 2, holding one mutex across the retries so that another thread's text
 * cannot land between two partial writes.
 */
#include "lib/base/stderr.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace quarn::lib::base {

namespace {
std::mutex& Mu() {
  static std::mutex* mu = new std::mutex();  // never destroyed: used until exit
  return *mu;
}

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      // A non-blocking descriptor is full: wait up to a second for room, then retry.
      pollfd p{2, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;  // nothing sensible to do when standard error is gone
    }
  }
}
}  // namespace

void StderrWrite(std::string_view text) {
  std::lock_guard<std::mutex> l(Mu());
  WriteAll(text);
}

void StderrLine(std::string_view line) {
  if (line.ends_with('\n')) {
    StderrWrite(line);
    return;
  }
  // Joined first, since two StderrWrite calls would release the mutex between text and newline.
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s += '\n';
  StderrWrite(s);
}

}  // namespace quarn::lib::base
