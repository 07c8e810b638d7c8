#include "lib/base/statusline.h"

#include "lib/base/strings.h"
#include "lib/base/sync.h"

namespace quarn::lib::base {

namespace {
constexpr std::string_view kErase = "\r\x1b[K";  // to the line's start, erase to its end
}  // namespace

StatusLine::StatusLine(Options opts) : opts_(std::move(opts)) {
  if (!opts_.sink) opts_.sink = StderrWrite;
  if (!opts_.clock) opts_.clock = Clock::now;
}

StatusLine::~StatusLine() {
  Clear();
}

std::string StatusLine::drawn() const {
  std::string out(kErase);
  out += TruncateRunes(text_, opts_.width);
  return out;
}

void StatusLine::Show(std::string_view text) {
  if (!opts_.terminal) return;
  std::lock_guard<std::mutex> l(mu_);
  if (cleared_) return;
  text_.assign(text);
  TimePoint now = opts_.clock();
  if (drew_ && now - last_ < opts_.interval) return;
  drew_ = true;
  last_ = now;
  shown_ = true;
  opts_.sink(drawn());
}

void StatusLine::Say(std::string_view text) {
  if (!opts_.terminal) {
    opts_.sink(text);
    return;
  }
  std::lock_guard<std::mutex> l(mu_);
  if (!shown_) {
    opts_.sink(text);
    return;
  }
  // One write: the status erased, the text, the status again below it.
  std::string out(kErase);
  out += text;
  if (!out.ends_with('\n')) out += '\n';
  out += drawn();
  opts_.sink(out);
}

void StatusLine::erase() {
  if (!shown_) return;
  shown_ = false;
  opts_.sink(kErase);
}

void StatusLine::Hide() {
  std::lock_guard<std::mutex> l(mu_);
  drew_ = false;
  erase();
}

void StatusLine::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  cleared_ = true;
  erase();
}

TextSink StatusLine::Sink() {
  return [this](std::string_view text) { Say(text); };
}

Ticker::Ticker(const Context& ctx, std::chrono::milliseconds period, std::function<void()> fn) {
  auto [tctx, stop] = WithCancel(ctx);
  stop_ = stop;
  auto started = StartThread([tctx = tctx, period, fn = std::move(fn)] {
    while (!tctx.WaitFor(period)) fn();
  });
  if (started) thread_ = std::move(*started);
}

Ticker::~Ticker() {
  stop_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quarn::lib::base
