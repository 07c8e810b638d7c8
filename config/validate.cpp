// The one check of each plain setting, shared by every place a value comes
// from, and the check of a loaded file's values.
#include <string>
#include <utility>
#include <vector>

#include "code/code.h"
#include "config/config.h"
#include "config/internal.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/search.h"

namespace quarn::config {

namespace base = lib::base;

namespace {

Error notPositive(std::string_view text) {
  return base::Errorf("must be a positive integer, got %q", text);
}

}  // namespace

Error CheckLimit(int64_t n) {
  if (n > 0) return {};
  return notPositive(base::Itoa(n));
}

Result<int64_t> ParseLimit(std::string_view text) {
  auto n = base::ParseInt(text, 10, 64);
  if (!n || *n <= 0) return Fail(notPositive(text));
  return *n;
}

Error CheckCacheTTL(std::string_view text) {
  if (base::ParseDuration(text)) return {};
  return base::Errorf("must be a duration (e.g. 1h, 30m), got %q", text);
}

Result<std::string> CheckBackend(std::string_view key, std::string_view name) {
  std::string v(base::TrimSpace(name));
  Error err;
  if (key == "backend")
    err = search::CheckBackend(v);
  else if (key == "code_backend")
    err = code::CheckBackend(v);
  else
    err = docs::CheckBackend(v);
  if (err) return Fail(err);
  return v;
}

}  // namespace quarn::config
