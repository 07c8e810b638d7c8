// URL rewrite rules.
//
// A Rule is one configured rewrite (the records of the `url_rewrites` setting):
// a regular expression in RE2 syntax and a replacement template in which "$1",
// "${1}", "$name" and "${name}" refer to the match's groups and "$$" is a "$".
// NewRewriter compiles the rules in order; Apply rewrites a URL with the first
// rule whose expression matches anywhere in it, replacing every non-overlapping
// match. Matching is linear in the length of the URL for every pattern.
//
// A Rewriter never changes after construction and may be shared by threads.
// An absent Rewriter (no rules configured) is valid and leaves URLs alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"

namespace quarn::urlrewrite {

// One configured rewrite, as written in the configuration file.
struct Rule {
  std::string match;    // JSON "match": a regular expression
  std::string replace;  // JSON "replace": the replacement template

  friend bool operator==(const Rule&, const Rule&) = default;
};

// The JSON form of a Rule: {"match": ..., "replace": ...}.
const lib::json::Record<Rule>& JsonRecord(const Rule*);

class Rewriter {
 public:
  // The URL rewritten by the first rule that matches; unchanged when none does.
  std::string Apply(std::string_view url) const;

  struct Compiled;  // one compiled rule

 private:
  friend Result<std::shared_ptr<const Rewriter>> NewRewriter(const std::vector<Rule>& rules);
  std::vector<std::shared_ptr<const Compiled>> rules_;
};

// Compiles the rules. No rules: no Rewriter (a null handle) and no error. The
// first pattern that fails to compile gives "url_rewrites[<index>]: <cause>".
Result<std::shared_ptr<const Rewriter>> NewRewriter(const std::vector<Rule>& rules);

// Apply through a possibly absent Rewriter: without one the URL is unchanged.
std::string Apply(const Rewriter* rw, std::string_view url);

}  // namespace quarn::urlrewrite
