// Runs code on a thread with a small stack, so that a test of a walk over
// a deeply nested input fails loudly (a crash) if the walk recurses.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn::lib::testkit {

// Runs fn on a new thread whose stack holds `stack_bytes` and waits for it.
// Returns false when the thread could not be made.
bool RunOnSmallStack(const std::function<void()>& fn, size_t stack_bytes = 256 * 1024);

}  // namespace quarn::lib::testkit
