/*
 * Collects text behind a mutex in a state that the capture and its sinks own jointly.
 */
#include "lib/testkit/capture.h"

namespace quarn::lib::testkit {

TextCapture::TextCapture() : state_(std::make_shared<State>()) {}

base::TextSink TextCapture::Sink() const {
  // Captures the shared pointer, not this, so the state lives as long as any sink.
  return [state = state_](std::string_view text) {
    std::lock_guard<std::mutex> l(state->mu);
    state->text.append(text);
  };
}

std::string TextCapture::Text() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->text;
}

std::vector<std::string> TextCapture::Lines() const {
  std::string t = Text();
  std::vector<std::string> out;
  size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": empty lines stay, but a final newline adds none.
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

}  // namespace quarn::lib::testkit
