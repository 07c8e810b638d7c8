// Fuzz entry point for the decoders of content and transfer codings.
//
// The first byte picks a coding list, the rest is the encoded body. Checks:
// any bytes decode or fail with an error, never more than the reader's cap
// is handed over, and a failed read keeps failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "lib/http/coding.h"

namespace {

namespace http = quarn::lib::http;

const char* const kCodings[] = {"gzip",     "x-gzip",        "deflate",       "br",
                                "zstd",     "gzip, br",      "deflate, gzip", "zstd, gzip",
                                "identity", "gzip, chunked", "br, chunked",   "compress"};

constexpr size_t kCap = 4 << 20;

void Require(bool ok) {
  if (!ok) std::abort();
}

void Reads(std::shared_ptr<http::Body> body) {
  auto got = http::ReadAtMost(*body, kCap);
  if (got) {
    Require(got->size() <= kCap);
    return;
  }
  char c;
  Require(!body->Read(&c, 1).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* coding = kCodings[data[0] % (sizeof kCodings / sizeof kCodings[0])];
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Reads(http::DecodedBody(coding, http::StringBody(bytes)));
  Reads(http::TransferDecodedBody(coding, http::StringBody(bytes)));
  return 0;
}
