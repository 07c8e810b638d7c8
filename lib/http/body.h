// Helpers over a response body: a guard that closes it on every way out, a
// line reader for streamed answers, and the field lines of an event stream.
//
// BodyCloser and LineReader belong to one thread at a time; EventStreamField
// is a pure function.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::lib::http {

// Closes a body when it goes out of scope. Takes the body a response holds
// at construction (none is fine).
class BodyCloser {
 public:
  explicit BodyCloser(std::shared_ptr<Body> body) : body_(std::move(body)) {}
  explicit BodyCloser(const Response& resp) : body_(resp.body) {}
  BodyCloser(const BodyCloser&) = delete;
  BodyCloser& operator=(const BodyCloser&) = delete;
  ~BodyCloser() {
    if (body_) body_->Close();
  }

 private:
  std::shared_ptr<Body> body_;
};

// Reads one line at a time from a body, without its "\n" and a "\r" before
// it; a line longer than maxLine is an error ("token too long").
class LineReader {
 public:
  LineReader(Body& body, size_t maxLine);

  // The next line, nullopt at the end, or a read error.
  Result<std::optional<std::string>> Next();

 private:
  Result<std::optional<std::string>> take(size_t end, size_t next);

  Body& body_;
  size_t max_line_;
  std::vector<char> chunk_;
  std::string buf_;
  size_t pos_ = 0;      // start of the next line in buf_
  size_t scanned_ = 0;  // buf_ holds no "\n" between pos_ and here
  bool eof_ = false;
};

// The value of the event-stream field line "name:value", with the spaces
// around the value trimmed; nullopt when the line is not that field.
std::optional<std::string_view> EventStreamField(std::string_view line, std::string_view name);

// The last non-empty "data:" value of a whole event-stream text, its lines
// trimmed first; nullopt when there is none.
std::optional<std::string> LastEventStreamData(std::string_view stream);

}  // namespace quarn::lib::http
