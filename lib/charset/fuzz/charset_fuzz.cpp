// Fuzz entry point for the character-set layer.
//
// The first byte picks an encoding, the rest are the bytes. Checks: every
// known encoding decodes any bytes to valid UTF-8; sniffing, the meta
// prescan, label lookup and Content-Type parsing never crash and only name
// encodings that Decode knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/charset/charset.h"

namespace {

namespace charset = quarn::lib::charset;

const char* const kEncodings[] = {
    "utf-8",       "utf-16le",  "utf-16be",    "windows-1252", "iso-8859-2",
    "koi8-r",      "shift_jis", "euc-jp",      "iso-2022-jp",  "euc-kr",
    "gbk",         "gb18030",   "big5",        "windows-1251", "x-user-defined",
    "replacement", "macintosh", "windows-874", "iso-8859-8-i", "ibm866"};

void Require(bool ok) {
  if (!ok) std::abort();
}

void Decodes(std::string_view name, std::string_view bytes) {
  Require(!name.empty());
  auto out = charset::Decode(name, bytes);
  Require(out.has_value() && charset::ValidUTF8(*out));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr size_t kCount = sizeof kEncodings / sizeof *kEncodings;
  Decodes(kEncodings[data[0] % kCount], bytes);

  if (auto bom = charset::DetectBOM(bytes); !bom.empty()) Decodes(bom, bytes);
  if (auto meta = charset::Prescan(bytes); !meta.empty()) Decodes(meta, bytes);
  if (auto label = charset::Lookup(bytes); !label.empty()) Decodes(label, bytes);
  if (auto ct = charset::FromContentType(bytes); !ct.empty()) Decodes(ct, bytes);
  std::string content_type = "text/html; charset=" + std::string(bytes.substr(0, 32));
  auto sniffed = charset::Sniff(bytes, data[0] & 1 ? std::string_view(content_type) : "");
  Decodes(sniffed.name, bytes);
  return 0;
}
