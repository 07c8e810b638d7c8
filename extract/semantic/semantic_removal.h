// The removal step of the semantic strategy's passes.
//
// Thread safety: changes the page it is handed; one page on one thread.
#pragma once

#include "extract/trace.h"
#include "lib/html/dom.h"

namespace quarn::extract {

// The removal step: tells trace (when given), then detaches.
void drop(const TraceReason& reason, lib::html::Node* n, const DropTraceFunc& trace);
// Replaces n by its children (nothing when n has no parent).
void unwrap(lib::html::Node* n);

}  // namespace quarn::extract
