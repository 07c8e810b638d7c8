// Helpers of the semantic strategy's tests: words to fill a page with,
// an element by id, and a trace that records each removal.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"

namespace quarn::extract::semantic_testing {

namespace html = lib::html;
using html::Node;

inline std::string Words(int n, std::string_view word = "word") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += word;
  }
  return out;
}

inline Node* ById(const html::Document& doc, std::string_view id) {
  return html::FindFirst(doc.Root(), html::MustCompile("#" + std::string(id)));
}

// Records "reason tag#id" for each removal it is told of; Func() is the
// trace to hand to the extractor, valid while this Trace lives.
class Trace {
 public:
  DropTraceFunc Func() {
    return [this](const std::string& reason, const html::Selection& s) {
      Node* n = s.Get(0);
      std::string what = reason + " " + (n ? n->Tag() : "?");
      if (n && n->HasAttr("id")) what += "#" + n->AttrOr("id");
      events.push_back(what);
    };
  }
  bool Has(std::string_view what) const {
    for (auto& e : events)
      if (e == what) return true;
    return false;
  }
  std::string All() const { return lib::base::Join(events, "; "); }
  std::vector<std::string> events;
};

}  // namespace quarn::extract::semantic_testing
