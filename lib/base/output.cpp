#include "lib/base/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/fs.h"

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

bool OutputWriter::writeAll(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : EIO;
      int none = 0;
      if (errno_.compare_exchange_strong(none, e) && e == EPIPE && on_closed_) on_closed_();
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

}  // namespace quarn::lib::base
