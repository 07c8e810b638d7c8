// Fuzz entry point for the whole extractor: any bytes as a page, in both
// modes, give a result whose title and Markdown are valid UTF-8, and the
// byte-level helpers (character decoding, title) never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/charset.h"
#include "extract/extract.h"
#include "lib/base/utf8.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace extract = quarn::extract;
  using quarn::lib::base::ValidUTF8;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Require(ValidUTF8(extract::DecodeHTMLBytes(in, "text/html")));
  (void)extract::Title(in);
  for (const char* mode : {"clean", "complete"}) {
    auto res = extract::NewWithMode(mode).Extract(quarn::Background(), "https://example.com/dir/page.html", in);
    if (!res) continue;  // only a failed last-resort conversion fails
    Require(ValidUTF8(res->title) && ValidUTF8(res->markdown));
  }
  return 0;
}
