// The `extract_mode` check.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "config/config.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::config {

namespace {
// The order here is the order in which the error message lists the modes.
constexpr std::array<std::string_view, 2> kExtractModes = {"clean", "complete"};
}  // namespace

// A blank value is accepted and comes back as an empty string. On failure the message quotes v as
// given, so " fast " keeps its spaces and case.
Result<std::string> NormalizeExtractMode(std::string_view v) {
  std::string m = lib::base::ToLower(lib::base::TrimSpace(v));
  if (m.empty()) return m;
  for (auto mode : kExtractModes) {
    if (m == mode) return m;
  }
  return Fail(
      lib::base::Errorf("unknown extract_mode %q (valid: %s)", v,
                        lib::base::Join(std::span<const std::string_view>(kExtractModes), ", ")));
}

}  // namespace quarn::config
