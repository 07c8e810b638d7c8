// A text sink that keeps what it is given, for tests of code that reports
// warnings, notices or progress lines through a lib::base::TextSink.
//
// Thread safety: the sink may be called from many threads at once; each
// call's text is appended whole. Sink() stays usable after the TextCapture
// is gone (what it receives then is kept by the sink alone).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/stderr.h"

namespace quarn::lib::testkit {

class TextCapture {
 public:
  TextCapture();

  // The sink to hand to the code under test.
  base::TextSink Sink() const;
  std::string Text() const;
  // The text split into lines, without their newlines.
  std::vector<std::string> Lines() const;

 private:
  struct State {
    std::mutex mu;
    std::string text;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quarn::lib::testkit
