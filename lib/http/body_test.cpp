/*
 * Tests the line reader, the event-stream field functions and the closing guard without a network.
 * DripBody stands in for a response body, with a chosen read size that decides where lines are cut
 * between reads. readLines drains a LineReader over it and keeps the lines apart from the error,
 * so a test can check both.
 */
#include "lib/http/body.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::lib::http {
namespace {

// Hands out its text a few bytes per read, and counts closes.
class DripBody : public Body {
 public:
  DripBody(std::string text, size_t step) : text_(std::move(text)), step_(step) {}
  Result<size_t> Read(char* buf, size_t n) override {
    // Once the text is used up the minimum is 0, which LineReader takes as the end of the body.
    size_t k = std::min({n, step_, text_.size() - at_});
    text_.copy(buf, k, at_);
    at_ += k;
    return k;
  }
  void Close() override { closes++; }
  int closes = 0;

 private:
  std::string text_;
  size_t step_;
  size_t at_ = 0;
};

// Returns the lines read before a failure too; err is left untouched when the body ends normally.
std::vector<std::string> readLines(Body& body, size_t maxLine, std::string* err) {
  LineReader reader(body, maxLine);
  std::vector<std::string> out;
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      *err = line.error().Message();
      return out;
    }
    if (!*line) return out;
    out.push_back(**line);
  }
}

TEST(LineReader, SplitsLinesAcrossReads) {
  // Step 1 brings "\r" and "\n" in separate reads, while step 1000 delivers the whole text at
  // once.
  for (size_t step : {size_t{1}, size_t{3}, size_t{1000}}) {
    DripBody body("event: a\r\ndata: {}\n\nlast", step);
    std::string err;
    EXPECT_EQ(readLines(body, 64, &err),
              (std::vector<std::string>{"event: a", "data: {}", "", "last"}))
        << "step " << step;
    EXPECT_EQ(err, "");
  }
}

TEST(LineReader, ALineOverTheBoundFails) {
  // With 4-byte reads, buf_ holds "0" after "ok" is taken, then 5 bytes, then 9, which exceeds 8.
  // Both texts thus fail before the line's end is seen.
  for (const char* text : {"ok\n0123456789\n", "ok\n0123456789"}) {
    DripBody body(text, 4);
    std::string err;
    EXPECT_EQ(readLines(body, 8, &err), std::vector<std::string>{"ok"}) << text;
    EXPECT_EQ(err, "token too long");
  }
}

TEST(EventStreamField, MatchesOnlyTheNamedField) {
  struct Case {
    const char* line;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"data: {\"a\":1} ", "data", "{\"a\":1}"},
      {"data:x", "data", "x"},
      {"data:", "data", ""},
      {"data", "data", std::nullopt},
      {"dataset: x", "data", std::nullopt},
      {"event: matches", "data", std::nullopt},
      {"event: matches", "event", "matches"},
      {" data: x", "data", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = EventStreamField(c.line, c.name);
    // The view is copied into a string so that both sides of the comparison have the same optional
    // type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.line;
  }
}

TEST(LastEventStreamData, TakesTheLastNonEmptyData) {
  // The indented "data: 1" counts because lines are trimmed first, and the empty "data:" at the
  // end does not replace "2".
  EXPECT_EQ(LastEventStreamData("event: message\n  data: 1\ndata: 2 \r\ndata:\n\n"), "2");
  EXPECT_EQ(LastEventStreamData("{\"plain\":true}"), std::nullopt);
}

TEST(BodyCloser, ClosesOnEveryWayOut) {
  auto body = std::make_shared<DripBody>("", 1);
  {
    Response resp;
    resp.body = body;
    BodyCloser closer{resp};
  }
  { BodyCloser closer{body}; }
  { BodyCloser closer{std::shared_ptr<Body>()}; }  // no body: nothing to close
  // The inner scopes have ended, so both closers holding this body have run; body itself still
  // keeps the object alive for reading the count.
  EXPECT_EQ(body->closes, 2);
}

}  // namespace
}  // namespace quarn::lib::http
