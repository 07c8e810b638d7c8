// CSS selectors: compiled once, matched against elements.
//
// Supported: type and universal selectors, #id, .class, attribute
// selectors with = ~= |= ^= $= *= and the " i" flag, the combinators
// " ", ">", "+", "~", selector lists, :not(), :is(), :where(), :has(),
// :first-child, :last-child, :only-child, :first-of-type, :last-of-type,
// :only-of-type, :nth-child(An+B [of S]), :nth-last-child(),
// :nth-of-type(), :nth-last-of-type(), :empty, :root, :checked,
// :disabled, :enabled and :contains("text"). CSS escapes are decoded in
// identifiers and strings. Type selectors match the local name in any
// namespace; attribute values compare case-sensitively.
//
// Selectors may come from users: Compile refuses more than kMaxLength
// bytes or nesting deeper than kMaxNesting, and matching is bounded
// (descendant and sibling chains are matched greedily, without
// backtracking blow-up).
//
// A walk (MatchAll, MatchFirst) first asks the document's census whether
// the page has the names the selector needs, and refuses at once when it
// has not; the answers are the same either way.
//
// A Selector is immutable and safe to share between threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/html/dom.h"

namespace quarn::lib::html {

class Selector {
 public:
  static constexpr size_t kMaxLength = 4096;
  static constexpr int kMaxNesting = 32;

  // A selector that matches nothing.
  Selector() = default;

  // Compiles a selector (list). Errors read "selector: <what> at offset N".
  static Result<Selector> Compile(std::string_view text);

  // The source text.
  const std::string& String() const;

  // True when the element matches.
  bool Match(const Node* n) const;
  // Every matching element below root (root excluded), in document order.
  // With stop, the walk ends early once stop reports the end of its
  // context, with the matches found so far.
  std::vector<Node*> MatchAll(const Node* root, base::ContextPoll* stop = nullptr) const;
  // The first such element, or null. With stop, null as well once stop
  // reports the end of its context before a match.
  Node* MatchFirst(const Node* root, base::ContextPoll* stop = nullptr) const;
  // True when no element below root can match, told without a walk from
  // the census of root's document (census.h): every selector of the list
  // needs a tag, class, id or attribute no element of it has had. False
  // means "may match". MatchAll and MatchFirst answer at once when true.
  bool RuledOut(const Node* root) const;

  struct Impl;

 private:
  explicit Selector(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// Compiles a selector known to be valid (a built-in one); aborts otherwise.
Selector MustCompile(std::string_view text);

}  // namespace quarn::lib::html
