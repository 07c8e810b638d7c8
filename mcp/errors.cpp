/*
 * Turns errors into the prefixed texts a tool answers with, gathers the bookmark failures of one
 * call, and checks arguments that several tools share. The checks return kInvalid errors, which
 * toolErrorText later prefixes, while bookmark failures go through reportTagError into the call's
 * list and do not fail the call.
 */
#include "mcp/errors.h"

#include <algorithm>

#include "cache/tags.h"
#include "lib/mcp/server.h"
#include "lib/url/url.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "research/search.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace base = lib::base;

// Warnings and tool errors name no password of an address they hold.
std::string warningText(research::Kind kind, std::string_view message) {
  return "[" + std::string(research::KindName(kind)) + "] " + lib::url::RedactPasswords(message);
}

std::string toolErrorText(const Error& err) {
  // The research kind is tried first, so an error that also wraps ErrInvalidArguments keeps its
  // own kind.
  if (auto kind = research::KindOf(err)) return warningText(*kind, err.Message());
  if (base::Is(err, lib::mcp::ErrInvalidArguments))
    return warningText(research::Kind::kInvalid, err.Message());
  return lib::url::RedactPasswords(err.Message());
}

void TagDiagnostics::report(const Error& err) {
  if (!err) return;
  // The text is built before the lock is taken, and repeats are found by text: two different
  // errors that print alike give one warning.
  std::string w = base::Sprintf("[precondition] bookmark update failed: %v", err);
  std::lock_guard lock(mu_);
  if (std::find(warnings_.begin(), warnings_.end(), w) == warnings_.end())
    warnings_.push_back(std::move(w));
}

std::vector<std::string> TagDiagnostics::values() const {
  std::lock_guard lock(mu_);
  return warnings_;
}

Call withTagDiagnostics(const Context& ctx) {
  return Call{ctx, std::make_shared<TagDiagnostics>()};
}

void reportTagError(const Call& call, const Error& err) {
  if (call.diags) call.diags->report(err);
}

Error checkResearchTag(const std::string& tag) {
  if (tag.empty()) return {};
  return research::CheckTagName(tag);
}

Error checkURLCount(const std::vector<std::string>& urls) {
  if (urls.size() <= kMaxCallURLs) return {};
  return research::Errorf(research::Kind::kInvalid, "%s holds %d URLs, at most %d are taken",
                          ops::Arg(ops::kScrape.urls), urls.size(), kMaxCallURLs);
}

Result<int> researchLimit(int64_t asked, int64_t configured) {
  // Only 0 means absent; a negative number goes to the check. The configured value is clamped to
  // int but not checked here.
  if (asked == 0) return research::ClampInt(configured);
  return research::CheckLimit(asked, ops::Arg(ops::kSearch.limit));
}

}  // namespace quarn::mcp
