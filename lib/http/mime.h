// Media types: parsing Content-Type style values and sniffing content.
//
// ParseMediaType follows RFC 7231 media types with RFC 2045 parameters,
// with fixed error texts. DetectContentType is
// the WHATWG MIME Sniffing algorithm over at most the first 512 bytes; it
// always answers, "application/octet-stream" when nothing else fits;
// HasBinaryData is its test that tells binary from text. All three
// are pure functions.
//
// Thread safety: the functions keep no state and may be called
// concurrently.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/base/error.h"

namespace quarn::lib::http {

struct MediaType {
  std::string type;                           // lower case, e.g. "text/html"
  std::map<std::string, std::string> params;  // names in lower case
};

// Fails with "mime: no media type", "mime: expected slash after first
// token", "mime: expected token after slash", "mime: unexpected content
// after media subtype", "mime: invalid media parameter" or "mime: duplicate
// parameter name". Parameters whose names hold "*" (RFC 2231 forms) are
// left out of params.
Result<MediaType> ParseMediaType(std::string_view v);

// The sniffed type with its parameters, e.g. "text/html; charset=utf-8".
std::string DetectContentType(std::string_view data);

// Whether the first 512 bytes of data hold a binary data byte (a control
// character other than tab, line feed, form feed, carriage return and
// escape): the sniffing algorithm's test that tells binary from text.
bool HasBinaryData(std::string_view data);

}  // namespace quarn::lib::http
