// The User-Agent sent on every page fetch.
#include <string>
#include <string_view>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "scrape/errors.h"
#include "scrape/scrape_internal.h"
#include "scrape/url.h"

namespace quarn::scrape {

namespace {
#ifndef QUARN_REPOSITORY_URL
#define QUARN_REPOSITORY_URL "https://github.com/quarn/quarn"
#endif
constexpr std::string_view kRepository = QUARN_REPOSITORY_URL;
}  // namespace

std::string DefaultUserAgent(std::string_view version) {
  // The default argument covers only a call that leaves the version out; a version passed as empty
  // text ends up here, and would otherwise give "quarn/ (+...)".
  if (version.empty()) version = "dev";
  return Sprintf("quarn/%s (+%s)", version, kRepository);
}

namespace internal {

Result<std::string> normalizeUserAgent(std::string_view value, std::string_view version) {
  std::string_view v = TrimSpace(value);
  if (v.empty()) return DefaultUserAgent(version);
  // The explicit length 3 keeps the NUL in the set, since a view made from the bare literal would
  // stop before it. A CR or LF would end the header line early.
  if (v.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail(ErrInvalidUserAgent);
  }
  return std::string(v);
}

}  // namespace internal
}  // namespace quarn::scrape
