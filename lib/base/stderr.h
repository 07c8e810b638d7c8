// Line-atomic writes to standard error.
//
// Each call hands its text to the system in one write(2) under a
// process-wide mutex, so lines from concurrent tasks never interleave.
// StderrCapture redirects these writes into memory for tests. Safe to call
// from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn::lib::base {

// Writes line with a newline added when it has none.
void StderrLine(std::string_view line);
// Writes text as it stands.
void StderrWrite(std::string_view text);

// While alive, StderrLine and StderrWrite append to this capture instead of
// descriptor 2. Captures nest; the newest one receives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const;
  // The captured text split into lines, without their newlines.
  std::vector<std::string> Lines() const;

 private:
  std::string text_;
  StderrCapture* prev_ = nullptr;
  friend void StderrWrite(std::string_view text);
};

}  // namespace quarn::lib::base
