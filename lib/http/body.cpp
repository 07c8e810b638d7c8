/*
 * Splits a body into lines as it arrives, and picks field values out of event-stream text. Next
 * serves lines from buf_ and reads another chunk only when no newline is left there; take cuts the
 * line out and moves both offsets past it. LastEventStreamData works on a whole text in memory
 * instead, passing each line through EventStreamField.
 */
#include "lib/http/body.h"

#include "lib/base/strings.h"

namespace quarn::lib::http {

namespace {
constexpr size_t kLineChunk = 64 << 10;
}  // namespace

LineReader::LineReader(Body& body, size_t maxLine)
    : body_(body), max_line_(maxLine), chunk_(kLineChunk) {}

Result<std::optional<std::string>> LineReader::Next() {
  for (;;) {
    size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) return take(nl, nl + 1);
    // The next search starts at the bytes still to come, so a line spread over many reads is not
    // searched again from its start.
    scanned_ = buf_.size();
    if (buf_.size() - pos_ > max_line_) return Fail(base::NewError("token too long"));
    if (eof_) {
      if (pos_ == buf_.size()) return std::optional<std::string>();
      // A last line without a newline: pos_ lands on the end of buf_, so the following call
      // returns nullopt.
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

Result<std::optional<std::string>> LineReader::take(size_t end, size_t next) {
  std::string line = buf_.substr(pos_, end - pos_);
  pos_ = next;
  scanned_ = next;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > max_line_) return Fail(base::NewError("token too long"));
  return std::optional<std::string>(std::move(line));
}

std::optional<std::string_view> EventStreamField(std::string_view line, std::string_view name) {
  // The size test must come first, as it keeps the index in range. With "data", the line "dataset:
  // x" fails because index 4 holds 's'.
  if (line.size() <= name.size() || line[name.size()] != ':' || !base::HasPrefix(line, name))
    return std::nullopt;
  // The result is a view into line, valid only as long as the caller's text.
  return base::TrimSpace(line.substr(name.size() + 1));
}

std::optional<std::string> LastEventStreamData(std::string_view stream) {
  std::optional<std::string> payload;
  for (const auto& raw : base::Split(stream, "\n")) {
    auto data = EventStreamField(base::TrimSpace(raw), "data");
    if (data && !data->empty()) payload = std::string(*data);
  }
  return payload;
}

}  // namespace quarn::lib::http
