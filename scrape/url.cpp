// Which URLs the scraper fetches.
#include "scrape/url.h"

#include <string_view>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "scrape/errors.h"

namespace quarn::scrape {

namespace {

bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// True for text that reads as a web address written without its scheme: a
// host name with a dot (or "localhost"), an optional port, then a path,
// query or fragment or nothing.
bool looksLikeBareHost(std::string_view raw) {
  if (raw.find("://") != std::string_view::npos) return false;
  std::string_view host = raw.substr(0, raw.find_first_of("/?#"));
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
    host = host.substr(0, colon);
  }
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.')
    return false;
  for (char c : host)
    if (!hostChar(c)) return false;
  if (host.find("..") != std::string_view::npos) return false;
  return host.find('.') != std::string_view::npos || EqualFold(host, "localhost");
}

// A port is at most 65535 (no port at all is fine).
bool validPortNumber(std::string_view port) {
  if (port.empty()) return true;
  std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

}  // namespace

bool IsWebURL(const lib::url::URL& u) {
  return (EqualFold(u.scheme, "http") || EqualFold(u.scheme, "https")) && !u.Hostname().empty() &&
         validPortNumber(u.Port());
}

Error ValidateWebURL(std::string_view raw) {
  auto u = lib::url::Parse(raw);
  if (u && IsWebURL(*u)) return {};
  if (looksLikeBareHost(raw)) {
    return Errorf("%w: %q; did you mean https://%s?", ErrInvalidURL, raw, std::string(raw));
  }
  return Errorf("%w: %q", ErrInvalidURL, lib::url::RedactPassword(raw));
}

}  // namespace quarn::scrape
