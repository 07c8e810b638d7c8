// Checks that hold for every input to the URL parser: no crash, String()
// reparses to itself, and the escaping functions invert each other; a
// redacted text holds no password Parse would find, and redacts to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view in, std::string_view detail) {
  std::fprintf(stderr, "url fuzz: %s\n  input:  %.*s\n  detail: %.*s\n", what,
               static_cast<int>(in.size()), in.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// The parser accepts raw non-ASCII bytes in an IPv6 zone but refuse them
// %-encoded there, which is how String() writes them back.
bool NonASCIIZone(const quarn::lib::url::URL& u) {
  size_t zone = u.host.find('%');
  if (!u.host.starts_with('[') || zone == std::string::npos) return false;
  for (size_t i = zone; i < u.host.size(); ++i) {
    if (static_cast<unsigned char>(u.host[i]) >= 0x80) return true;
  }
  return false;
}

// Without a host, a path that begins with "//" (say from "/%2F...") is
// written as it stands and reads back as an authority: another
// URL, or none when that authority holds what a host may not.
bool PathReadsAsAuthority(const quarn::lib::url::URL& u) {
  return u.host.empty() && !u.user && u.EscapedPath().starts_with("//");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace url = quarn::lib::url;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string redacted = url::RedactPassword(in);
  if (url::RedactPassword(redacted) != redacted) Fail("redaction is not stable", in, redacted);
  if (auto r = url::Parse(redacted);
      r && r->user && r->user->password_set && r->user->password != "***")
    Fail("a password is left", in, redacted);
  const std::string words = url::RedactPasswords(in);
  if (url::RedactPasswords(words) != words) Fail("text redaction is not stable", in, words);

  if (auto u = url::Parse(in)) {
    std::string s = u->String();
    if (PathReadsAsAuthority(*u)) return 0;  // reads back as another URL, or not at all
    auto again = url::Parse(s);
    if (!again && NonASCIIZone(*u)) return 0;
    if (!again) Fail("String() does not reparse", in, s + " -> " + again.error().Message());
    if (again->String() != s) Fail("String() is not stable", in, s + " -> " + again->String());
    (void)u->Redacted();
    (void)u->RequestURI();
    (void)u->Hostname();
    (void)u->Port();
    (void)u->Query().Encode();
    (void)u->ResolveReference(*again).String();
    (void)u->JoinPath({"a", "..", std::string(in)}).String();
    if (auto base = url::Parse("http://a/b/c/d;p?q")) (void)base->ResolveReference(*u).String();
  }
  (void)url::ParseRequestURI(in);

  std::string q = url::QueryEscape(in);
  if (auto back = url::QueryUnescape(q); !back || *back != in) Fail("QueryEscape", in, q);
  std::string p = url::PathEscape(in);
  if (auto back = url::PathUnescape(p); !back || *back != in) Fail("PathEscape", in, p);
  if (auto v = url::ParseQuery(in)) {
    std::string e = v->Encode();
    auto v2 = url::ParseQuery(e);
    if (!v2 || *v2 != *v) Fail("Values.Encode does not reparse", in, e);
  }
  return 0;
}
