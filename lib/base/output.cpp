#include "lib/base/output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/fs.h"
#include "lib/base/sync.h"

namespace quarn::lib::base {

OutputWriter::OutputWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
  setp(buf_, buf_ + sizeof buf_);
}

OutputWriter::~OutputWriter() {
  (void)drain();  // a failure is kept in errno_, which nobody reads any more
}

bool OutputWriter::Closed() const {
  return errno_.load() == EPIPE;
}

Error OutputWriter::Err() const {
  int e = errno_.load();
  if (e == 0) return {};
  return NewPathError("write", name_, e);
}

void OutputWriter::fail(int e) {
  int none = 0;
  if (!errno_.compare_exchange_strong(none, e)) return;
  if (e == EPIPE) {
    if (on_closed_) on_closed_();
  } else if (on_failed_) {
    on_failed_();
  }
}

void OutputWriter::MarkClosed() {
  fail(EPIPE);
}

bool OutputWriter::writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      fail(w < 0 ? errno : EIO);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool OutputWriter::drain() {
  size_t n = static_cast<size_t>(pptr() - pbase());
  setp(buf_, buf_ + sizeof buf_);
  if (Failed()) return false;
  return n == 0 || writeAll(buf_, n);
}

OutputWriter::int_type OutputWriter::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize OutputWriter::xsputn(const char* s, std::streamsize n) {
  if (Failed()) return 0;
  const auto room = static_cast<std::streamsize>(epptr() - pptr());
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Larger than what is left: out with the buffer, then the text itself.
  if (!drain() || !writeAll(s, static_cast<size_t>(n))) return 0;
  return n;
}

int OutputWriter::sync() {
  return drain() ? 0 : -1;
}

ReaderWatch::ReaderWatch(OutputWriter& out) {
  const int fd = out.Fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return;
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) return;
  // A pipe's writing end reports POLLERR once its reader has closed it (a
  // socket POLLHUP); nothing is asked for, so nothing else wakes the poll.
  auto t = StartThread([&out, fd, wake = wake_] {
    pollfd fds[2] = {{fd, 0, 0}, {wake, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        out.MarkClosed();
        return;
      }
      if (fds[0].revents & POLLNVAL) return;
    }
  });
  if (!t) {
    (void)t.error();  // without a thread the output is only found closed by a write
    ::close(wake_);
    wake_ = -1;
    return;
  }
  thread_ = std::move(*t);
}

ReaderWatch::~ReaderWatch() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  ssize_t n = ::write(wake_, &one, sizeof one);
  (void)n;  // an eventfd write of 1 cannot fail short of overflow
  if (thread_.joinable()) thread_.join();
  ::close(wake_);
}

}  // namespace quarn::lib::base
