// Line-atomic writes to standard error.
//
// Each call hands its text to the system in one write(2) under a
// process-wide mutex, so lines from concurrent tasks never interleave.
// Code that reports warnings, notices or progress takes a TextSink from its
// caller (StderrWrite by default) rather than writing here itself, so that
// tests hand in one that keeps the text. Safe to call from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace quarn::lib::base {

// Writes line with a newline added when it has none.
void StderrLine(std::string_view line);
// Writes text as it stands.
void StderrWrite(std::string_view text);

// Where a component sends its diagnostic text: each call carries whole
// lines, newlines included. A sink may be called from several threads at
// once; StderrWrite is the program's.
using TextSink = std::function<void(std::string_view)>;

}  // namespace quarn::lib::base
