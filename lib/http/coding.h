// Response bodies decoded from their content codings as they are read.
//
// DecodedBody reads the raw (encoded) body in pieces and decodes them
// straight into the caller's buffer, so the cost of a body is what its
// reader takes of it: a reader that stops at a size cap and closes the body
// stops the decoding there, however far the data would expand. The codings
// are gzip (also written x-gzip; members that follow one another are read
// as one stream, as gzip allows, and zero bytes padding a member out are
// skipped, as gunzip and browsers skip them), deflate (the zlib format, or a bare
// deflate stream as some servers send), br and zstd (frames that follow one
// another are read as one stream; windows larger than 8 MiB are refused, as
// RFC 8878 lets HTTP clients do); "identity" is no coding. Codings applied
// one after another ("gzip, br") are undone in reverse order. A stream cut
// short fails with "unexpected EOF", corrupt data with an error naming its
// coding ("gzip:", "flate:", "br:", "zstd:"). A body in a coding not in this
// list is never handed on as it stands: its first Read fails with
// ErrUnsupportedCoding, naming the coding.
//
// Transfer codings (Transfer-Encoding) other than chunked are the same
// codings applied by the hop rather than the origin; TransferDecodedBody
// undoes them as DecodedBody does, for a transport that takes the chunked
// framing off itself, and refuses one it does not know with
// ErrUnsupportedTransferCoding.
//
// AcceptEncoding gives the request header that asks for the codings both
// this file and the loaded libcurl know (libcurl states them in its feature
// bits), so that a request asks for what a client of the same library would.
//
// Bodies are not safe for concurrent use (like any Body); Close may be
// called from another thread, as the raw body allows. The functions keep no
// state.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::lib::http {

// "unsupported content coding"; the failing Read wraps it with the coding.
extern const base::Error ErrUnsupportedCoding;

// The body of raw decoded from the codings of a Content-Encoding header's
// value, in the order the header lists them. An empty value or "identity"
// gives raw itself.
std::shared_ptr<Body> DecodedBody(std::string_view content_encoding, std::shared_ptr<Body> raw);

// "unsupported transfer coding"; the failing Read wraps it with the coding.
extern const base::Error ErrUnsupportedTransferCoding;

// The body of raw decoded from the transfer codings of a Transfer-Encoding
// header's value, "chunked" left out: raw itself when no other is listed.
std::shared_ptr<Body> TransferDecodedBody(std::string_view transfer_encoding,
                                          std::shared_ptr<Body> raw);

// DecodedBody for gzip alone.
std::shared_ptr<Body> GzipBody(std::shared_ptr<Body> raw);

// Whether every coding the header lists is one DecodedBody undoes.
bool CanDecode(std::string_view content_encoding);

// The Accept-Encoding value for libcurl's feature bits (curl_version_info's
// `features`): "gzip, deflate" with zlib, then "br" with brotli and "zstd"
// with zstd, joined by ", "; empty when it has none of them.
std::string AcceptEncoding(long curl_features);

}  // namespace quarn::lib::http
