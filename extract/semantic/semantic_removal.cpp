// The removal step every pass ends in: tell the trace, then detach.
#include "extract/semantic/semantic_removal.h"

#include "extract/trace.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

void drop(const TraceReason& reason, Node* n, const DropTraceFunc& trace) {
  if (!n) return;
  if (trace) trace(reason, html::Selection(n));
  if (n->parent) n->Detach();
}

void unwrap(Node* n) {
  if (n && n->parent) n->Unwrap();
}

}  // namespace quarn::extract
