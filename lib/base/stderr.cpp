#include "lib/base/stderr.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quarn::lib::base {

namespace {
std::mutex& Mu() {
  static std::mutex* mu = new std::mutex();  // never destroyed: used until exit
  return *mu;
}
StderrCapture* g_capture = nullptr;  // guarded by Mu()

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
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
  if (g_capture) {
    g_capture->text_.append(text);
    return;
  }
  WriteAll(text);
}

void StderrLine(std::string_view line) {
  if (line.ends_with('\n')) {
    StderrWrite(line);
    return;
  }
  std::string s;
  s.reserve(line.size() + 1);
  s.append(line);
  s += '\n';
  StderrWrite(s);
}

StderrCapture::StderrCapture() {
  std::lock_guard<std::mutex> l(Mu());
  prev_ = g_capture;
  g_capture = this;
}

StderrCapture::~StderrCapture() {
  std::lock_guard<std::mutex> l(Mu());
  if (g_capture == this) g_capture = prev_;
}

std::string StderrCapture::Text() const {
  std::lock_guard<std::mutex> l(Mu());
  return text_;
}

std::vector<std::string> StderrCapture::Lines() const {
  std::string t = Text();
  std::vector<std::string> out;
  size_t start = 0;
  while (start < t.size()) {
    size_t nl = t.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(t.substr(start));
      break;
    }
    out.push_back(t.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace quarn::lib::base
