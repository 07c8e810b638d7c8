// Turning fetched page bytes into UTF-8 text.
//
// Bytes stay as they are unless there is reason to believe they are in
// another character set: a byte-order mark or a charset in the HTTP
// Content-Type is trusted; a guess (a meta declaration, or the default) is
// trusted only when the bytes are not valid UTF-8 anyway. A guess gives
// way to the first charset <meta> that the HTML parser meets, also one past
// the prescan's first 1024 bytes, as the parser changes its encoding when
// it meets one (never a byte-order mark or the header's charset). Nothing
// fails: undecodable input comes back unchanged.
//
// Thread safety: safe to call concurrently.
#pragma once

#include <string>
#include <string_view>

namespace quarn::extract {

// The page body as UTF-8, guided by the Content-Type header value (empty
// when there is none).
std::string DecodeHTMLBytes(std::string_view body, std::string_view content_type);
// The same, taking the body over: a body kept as it is comes back itself,
// not a copy of it.
std::string DecodeHTMLBytes(std::string&& body, std::string_view content_type);

// Valid UTF-8 unchanged; anything else decoded as a page without a header.
std::string ensureUTF8(std::string_view text);

}  // namespace quarn::extract
