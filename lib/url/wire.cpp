#include "lib/url/wire.h"

#include <idn2.h>

#include <memory>

#include "lib/base/dynlib.h"
#include "lib/base/format.h"

namespace quarn::lib::url {

namespace {

bool isASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The query with every byte a request line cannot carry percent-encoded;
// escapes already there stay as they are.
std::string wireQuery(std::string_view q) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(q.size());
  for (char ch : q) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// The three calls of libidn2 used here, opened on first use: only a page
// on an internationalised host needs them.
struct idn2Library {
  int (*lookup_u8)(const uint8_t*, uint8_t**, int) = nullptr;
  void (*free)(void*) = nullptr;
  const char* (*strerror)(int) = nullptr;
};

Result<const idn2Library*> openIDN2() {
  auto opened = base::OpenLibrary("libidn2.so.0");
  if (!opened) return base::Fail(base::Errorf("load libidn2: %v", opened.error()));
  static idn2Library lib;
  std::string why;
  bool ok = base::ResolveSymbol(*opened, "idn2_lookup_u8", lib.lookup_u8, why) &&
            base::ResolveSymbol(*opened, "idn2_free", lib.free, why) &&
            base::ResolveSymbol(*opened, "idn2_strerror", lib.strerror, why);
  if (!ok) return base::Fail(base::Errorf("load libidn2: %s", why));
  return &lib;
}

Result<const idn2Library*> loadIDN2() {
  static const Result<const idn2Library*> loaded = openIDN2();
  return loaded;
}

}  // namespace

Result<std::string> ASCIIHostname(const URL& u) {
  std::string name = u.Hostname();
  if (isASCII(name) || u.host.starts_with("[")) return name;
  auto lib = loadIDN2();
  if (!lib) return base::Fail(base::Errorf("invalid host name %q: %w", name, lib.error()));
  uint8_t* ascii = nullptr;
  int rc = (*lib)->lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), &ascii,
                             IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<uint8_t, void (*)(void*)> owned(ascii, (*lib)->free);
  if (rc != IDN2_OK || !ascii)
    return base::Fail(base::Errorf("invalid host name %q: %s", name, (*lib)->strerror(rc)));
  return std::string(reinterpret_cast<const char*>(ascii));
}

Result<std::string> WireString(const URL& u) {
  URL w = u;
  w.fragment.clear();
  w.raw_fragment.clear();
  w.raw_query = wireQuery(w.raw_query);
  std::string name = u.Hostname();
  if (!isASCII(name) && !u.host.starts_with("[") && u.host.starts_with(name)) {
    auto ascii = ASCIIHostname(u);
    if (!ascii) return base::Fail(ascii.error());
    w.host = *ascii + u.host.substr(name.size());  // the port, as written
  }
  return w.String();
}

}  // namespace quarn::lib::url
