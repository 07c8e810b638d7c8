// The `http_headers` check: a JSON object of origin -> {header: value}.
#include <string>
#include <string_view>

#include "config/config.h"
#include "httpx/origin.h"
#include "lib/base/error.h"
#include "lib/json/json.h"

namespace quarn::config {

namespace {

// The message never quotes the text: header values are secrets.
const Error& ErrHeadersShape() {
  static const Error err = lib::base::NewError(
      "must be a JSON object of origin \u2192 {header: value}, e.g. "
      "{\"https://searx.example.com\":{\"CF-Access-Client-Id\":\"\u2026\"}}");
  return err;
}

}  // namespace

Result<settings::HTTPHeaderMap> ParseHTTPHeaders(std::string_view text) {
  auto doc = lib::json::Parse(text);
  if (!doc || doc->IsNull()) return Fail(ErrHeadersShape());
  settings::HTTPHeaderMap headers;
  if (lib::json::Decode(*doc, headers)) return Fail(ErrHeadersShape());
  if (Error err = httpx::ValidateOriginHeaders(headers)) return Fail(err);
  return headers;
}

}  // namespace quarn::config
