// Fuzz entry point for the HTML-to-Markdown converter: any page converts,
// with and without a link base, and the Markdown is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base/utf8.h"
#include "lib/markdown/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace md = quarn::lib::markdown;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const char* base : {"", "https://example.com/a/b?q#f"}) {
    auto out = md::Convert(in, {.link_base = base});
    if (!out || !quarn::lib::base::ValidUTF8(*out)) std::abort();
  }
  return 0;
}
