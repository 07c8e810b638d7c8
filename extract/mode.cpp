/*
 * Maps a caller's mode text to one of two canonical spellings, so the result can be compared
 * exactly; blank input selects the clean mode.
 */
#include "extract/mode.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

Result<Mode> ParseMode(std::string_view value) {
  std::string v = base::ToLower(base::TrimSpace(value));
  if (v.empty() || v == kModeClean) return Mode(kModeClean);
  if (v == kModeComplete) return Mode(kModeComplete);
  return Fail(
      base::Errorf("extract mode must be %q or %q, got %q", kModeClean, kModeComplete, value));
}

}  // namespace quarn::extract
