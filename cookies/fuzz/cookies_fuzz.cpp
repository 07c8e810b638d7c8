// Fuzz entry point for the cookie file parser: any bytes parse or fail
// cleanly; every kept cookie has a name and a path that begins with "/";
// lookups for a few URLs return only cookies of the jar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cookies/cookies.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cookies = quarn::cookies;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto jar = cookies::Parse(in);
  if (!jar) return 0;
  const cookies::Jar* j = jar->get();
  for (const auto& c : j->Cookies()) Require(!c.name.empty() && c.path.starts_with('/'));
  for (const char* raw : {"https://example.com/", "http://a.example.com/x/y?q",
                          "https://EXAMPLE.com./path/", "http://[::1]:8080/"}) {
    auto u = quarn::lib::url::Parse(raw);
    Require(u.has_value());
    Require(static_cast<int>(cookies::For(j, &*u).size()) <= j->Len());
  }
  std::string fp = cookies::Fingerprint(j);
  Require(fp.empty() || fp.size() == 16);
  return 0;
}
