// Which URLs the scraper fetches.
#include "lib/url/url.h"

#include <string_view>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "scrape/scrape.h"

namespace quarn::scrape {

Error ValidateWebURL(std::string_view raw) {
  auto u = lib::url::Parse(raw);
  if (u && (EqualFold(u->scheme, "http") || EqualFold(u->scheme, "https")) &&
      !u->Hostname().empty()) {
    return {};
  }
  return Errorf("%w: %q", ErrInvalidURL, raw);
}

}  // namespace quarn::scrape
