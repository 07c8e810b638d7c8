// A line reader over a response body, for the event streams of the code
// backends. Internal to the code package.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::code {

inline constexpr size_t kChunk = 64 << 10;

// Reads one line at a time from a body, without its "\n" and a "\r" before
// it; a line longer than the bound is an error ("token too long").
class LineReader {
 public:
  LineReader(lib::http::Body& body, size_t maxLine)
      : body_(body), maxLine_(maxLine), chunk_(kChunk) {}

  // The next line, nullopt at the end, or a read error.
  lib::base::Result<std::optional<std::string>> Next() {
    for (;;) {
      size_t nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) return take(nl, nl + 1);
      scanned_ = buf_.size();
      if (buf_.size() - pos_ > maxLine_) return Fail(lib::base::NewError("token too long"));
      if (eof_) {
        if (pos_ == buf_.size()) return std::optional<std::string>();
        return take(buf_.size(), buf_.size());
      }
      if (pos_ > 0) {  // drop the lines already handed out before reading more
        buf_.erase(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
      }
      auto n = body_.Read(chunk_.data(), chunk_.size());
      if (!n) return Fail(n.error());
      if (*n == 0)
        eof_ = true;
      else
        buf_.append(chunk_.data(), *n);
    }
  }

 private:
  lib::base::Result<std::optional<std::string>> take(size_t end, size_t next) {
    std::string line = buf_.substr(pos_, end - pos_);
    pos_ = next;
    scanned_ = next;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLine_) return Fail(lib::base::NewError("token too long"));
    return std::optional<std::string>(std::move(line));
  }

  lib::http::Body& body_;
  size_t maxLine_;
  std::vector<char> chunk_;
  std::string buf_;
  size_t pos_ = 0;      // start of the next line in buf_
  size_t scanned_ = 0;  // buf_ holds no "\n" between pos_ and here
  bool eof_ = false;
};

}  // namespace quarn::code
