/*
 * Compiles configured rules into an ordered list and rewrites a URL with the first one that
 * matches. A bad pattern is reported while compiling, so applying has no error result. An empty
 * rule list yields a null handle, which the free Apply accepts.
 */
#include "urlrewrite/urlrewrite.h"

#include "lib/base/format.h"
#include "lib/re/re.h"

namespace quarn::urlrewrite {

const lib::json::Record<Rule>& JsonRecord(const Rule*) {
  // Allocated once and never deleted, so the reference stays valid even during static destruction.
  static const auto* r = new lib::json::Record<Rule>(
      "urlrewrite.Rule", {
                             lib::json::Field("match", &Rule::match),
                             lib::json::Field("replace", &Rule::replace),
                         });
  return *r;
}

struct Rewriter::Compiled {
  lib::re::Regexp re;
  std::string replace;
};

Result<std::shared_ptr<const Rewriter>> NewRewriter(const std::vector<Rule>& rules) {
  if (rules.empty()) return std::shared_ptr<const Rewriter>();
  auto rw = std::make_shared<Rewriter>();
  rw->rules_.reserve(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    auto re = lib::re::Compile(rules[i].match);
    // Returning here discards the partly filled rw: callers get every rule or none.
    if (!re) return Fail(Errorf("url_rewrites[%d]: %w", i, re.error()));
    rw->rules_.push_back(
        std::make_shared<const Rewriter::Compiled>(Rewriter::Compiled{*re, rules[i].replace}));
  }
  return std::shared_ptr<const Rewriter>(std::move(rw));
}

std::string Rewriter::Apply(std::string_view url) const {
  for (const auto& rule : rules_) {
    if (rule->re.MatchString(url)) return rule->re.ReplaceAllString(url, rule->replace);
  }
  return std::string(url);
}

std::string Apply(const Rewriter* rw, std::string_view url) {
  return rw ? rw->Apply(url) : std::string(url);
}

}  // namespace quarn::urlrewrite
