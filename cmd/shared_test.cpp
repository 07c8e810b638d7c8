#include "cmd/shared.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cmd/exit.h"
#include "code/code.h"
#include "lib/testkit/capture.h"
#include "research/frontend.h"
#include "research/kind.h"

namespace quarn::cmd {
namespace {

TEST(MinimalField, CollapsesUnicodeWhiteSpace) {
  struct Case {
    std::string in, field, first;
  } cases[] = {
      {"", "", ""},
      {"  plain  ", "plain", "plain"},
      {"a\tb\nc\r\nd", "a b c d", "a\tb"},
      {"\u00a0no\u2003break\u3000space\u2028", "no break space", "no\u2003break\u3000space"},
      {"\n  \n\t\n  second line \nthird", "second line third", "second line"},
      {"\u0085only\u0085", "only", "only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimalField(c.in), c.field) << c.in;
    EXPECT_EQ(firstLine(c.in), c.first) << c.in;
  }
  EXPECT_EQ(wordCount("one two\u00a0three\n\n[truncated]"), 4);
  // Chinese and Japanese have no spaces between words: each Han or kana
  // character counts, as in the extractor's own tallies. Marks alone are
  // no words.
  EXPECT_EQ(wordCount("# 北京的天气\n\n子どもの本 - 2024年"), 12);
}

TEST(ReadLines, TrimsSkipsCommentsAndStopsAtLongLine) {
  std::istringstream in("https://a.test/\r\n# note\n\n   https://b.test/x  \n  #also\nlast");
  EXPECT_EQ(readLines(in),
            (std::vector<std::string>{"https://a.test/", "https://b.test/x", "last"}));

  // A line with its line feed must fit in 64 KiB; a longer one ends the
  // reading and keeps what came before it.
  std::string fits(65535, 'f');
  std::istringstream ok("u1\n" + fits + "\nu2\n");
  EXPECT_EQ(readLines(ok).size(), 3u);
  std::istringstream long_line("u1\n" + std::string(65536, 'x') + "\nu2\n");
  EXPECT_EQ(readLines(long_line), (std::vector<std::string>{"u1"}));
}

TEST(TagDiagnostic, PlainAndJSONForms) {
  lib::testkit::TextCapture cap;
  tagDiagnostic(cap.Sink(), false, "tag_write_failed", "t\"1", "", "bookmark update failed: x");
  tagDiagnostic(cap.Sink(), false, "tag_write_failed", "", "https://a.test/",
                "bookmark update failed: y");
  tagDiagnostic(cap.Sink(), true, "cache_unavailable", "<t>", "https://a.test/?a=1&b=2", "m");
  EXPECT_EQ(cap.Text(),
            "warn: tag \"t\\\"1\": bookmark update failed: x\n"
            "warn: bookmark update failed: y\n"
            "{\"warning\":{\"code\":\"cache_unavailable\",\"message\":\"m\",\"tag\":"
            "\"\\u003ct\\u003e\",\"url\":\"https://a.test/?a=1\\u0026b=2\"}}\n");
}

TEST(ValidateTag, RefusalsCarryExitCodeTwo) {
  for (std::string bad : {"", " padded", "padded ", "ctl\x01"}) {
    Error err = validateTagName(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(ExitCode(err, Background()), 2);
  }
  EXPECT_FALSE(validateTagName("my-project"));
  EXPECT_EQ(validateTagName("").Message(), "tag name must not be empty or padded with spaces");
  EXPECT_EQ(ExitCode(validateBookmarkURL("ftp://x/"), Background()), 2);
  EXPECT_FALSE(validateBookmarkURL("https://example.com/a"));
}

// A backend that runs out of time is an upstream failure on the command
// line (its FrontEnd record); only a cancellation of the run itself ends with 6.
TEST(CommandFailure, BackendDeadlineIsUpstream) {
  struct Case {
    Error cause;
    int code;
  };
  const Case cases[] = {
      {lib::base::DeadlineExceeded, 4},
      {lib::base::Canceled, 6},
      {lib::base::NewError("HTTP 500"), 4},
      {code::ErrRepoNotFound, 3},
  };
  for (const auto& c : cases) {
    Error err = research::BackendFailure(research::UpstreamError(c.cause, "search failed"),
                                         research::kCommandLine);
    EXPECT_EQ(ExitCode(err, Background()), c.code) << err.Message();
    EXPECT_EQ(err.Message(), "search failed: " + c.cause.Message());
  }
  EXPECT_EQ(ExitCode(research::BackendFailure(research::Errorf(research::Kind::kInvalid, "bad"),
                                              research::kCommandLine),
                     Background()),
            2);
}

}  // namespace
}  // namespace quarn::cmd
