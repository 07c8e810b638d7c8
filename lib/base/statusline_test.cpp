#include "lib/base/statusline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

// A terminal as the line sees it: every write kept apart, and a clock that
// moves only when told.
struct FakeTerminal {
  std::vector<std::string> writes;
  TimePoint now{};
  StatusLine::Options Options(bool terminal = true) {
    StatusLine::Options o;
    o.sink = [this](std::string_view s) { writes.emplace_back(s); };
    o.terminal = terminal;
    o.clock = [this] { return now; };
    return o;
  }
  std::string All() const {
    std::string out;
    for (const auto& w : writes) out += w;
    return out;
  }
};

TEST(StatusLine, RedrawsInPlaceAtMostOncePerInterval) {
  FakeTerminal t;
  StatusLine line(t.Options());
  line.Show("1 page");
  line.Show("2 pages");  // within the interval: kept for later
  t.now += 300ms;
  line.Show("3 pages");
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[0], "\r\x1b[K1 page");
  EXPECT_EQ(t.writes[1], "\r\x1b[K3 pages");
}

TEST(StatusLine, WarningsGoAboveTheLineAndClearEndsIt) {
  FakeTerminal t;
  StatusLine line(t.Options());
  line.Say("warn: before\n");  // nothing drawn yet: passed on as it is
  line.Show("1 page");
  line.Say("warn: a: gone\n");
  line.Clear();
  line.Say("\n---\nsummary\n");
  t.now += 1s;
  line.Show("2 pages");  // after Clear: never drawn
  ASSERT_EQ(t.writes.size(), 5u);
  EXPECT_EQ(t.writes[0], "warn: before\n");
  // One write each: the warning never shares a line with the status.
  EXPECT_EQ(t.writes[2], "\r\x1b[Kwarn: a: gone\n\r\x1b[K1 page");
  EXPECT_EQ(t.writes[3], "\r\x1b[K");
  EXPECT_EQ(t.writes[4], "\n---\nsummary\n");
}

TEST(StatusLine, HiddenForOtherOutputAndDrawnAgainAtOnce) {
  FakeTerminal t;
  StatusLine line(t.Options());
  line.Show("1 page");
  line.Hide();
  line.Show("2 pages");  // within the interval, but the line is gone: drawn now
  ASSERT_EQ(t.writes.size(), 3u);
  EXPECT_EQ(t.writes[1], "\r\x1b[K");
  EXPECT_EQ(t.writes[2], "\r\x1b[K2 pages");
}

TEST(StatusLine, NothingChangesWithoutATerminal) {
  FakeTerminal t;
  {
    StatusLine line(t.Options(false));
    line.Show("1 page");
    line.Sink()("warn: x\n");
    line.Clear();
  }
  EXPECT_EQ(t.All(), "warn: x\n");
}

TEST(StatusLine, ALongTextIsCutSoItNeverWraps) {
  FakeTerminal t;
  StatusLine::Options o = t.Options();
  o.width = 5;
  StatusLine line(std::move(o));
  line.Show("abcdefgh");
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], "\r\x1b[Kabcde");
}

TEST(Ticker, TicksUntilDestroyedOrTheContextEnds) {
  std::atomic<int> ticks{0};
  {
    Ticker ticker(Background(), 1ms, [&] { ticks++; });
    while (ticks.load() < 3) std::this_thread::yield();
  }
  int after = ticks.load();
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ticks.load(), after);  // no tick once destroyed

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  std::atomic<int> none{0};
  Ticker ended(ctx, 1ms, [&] { none++; });
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(none.load(), 0);
}

}  // namespace
}  // namespace quarn::lib::base
