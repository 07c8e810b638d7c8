#include "lib/url/url.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/base/format.h"
#include "lib/base/fs.h"

namespace quarn::lib::url {

namespace {

using base::NewError;
using base::Quote;

enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint8_t Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return 0;
}

// Whether byte c must be percent-encoded in the given component
// (RFC 3986 with the exceptions listed here).
constexpr bool ShouldEscapeByRule(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delims of reg-name, ':' for the port, brackets for IPv6, and the
    // few characters Parse would refuse to see %-encoded in a host.
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Mode::Path:
          return c == '?';
        case Mode::PathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
          return true;
        case Mode::Fragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// ShouldEscapeByRule for every byte in every mode, looked up per byte.
constexpr int kModes = static_cast<int>(Mode::Fragment) + 1;
constexpr auto kShouldEscape = [] {
  std::array<std::array<bool, 256>, kModes> t{};
  for (int m = 0; m < kModes; ++m)
    for (unsigned c = 0; c < 256; ++c)
      t[m][c] = ShouldEscapeByRule(static_cast<unsigned char>(c), static_cast<Mode>(m));
  return t;
}();

bool ShouldEscape(unsigned char c, Mode mode) {
  return kShouldEscape[static_cast<int>(mode)][c];
}

Error EscapeErr(std::string_view s) {
  return base::MakeError<EscapeError>(std::string(s));
}

Result<std::string> Unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    switch (s[i]) {
      case '%': {
        ++n;
        if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
          return Fail(EscapeErr(s.substr(i, 3)));
        }
        // In a host, %-encoding may only stand for non-ASCII bytes, except
        // "%25" which introduces an IPv6 zone (RFC 6874).
        if (mode == Mode::Host && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
          return Fail(EscapeErr(s.substr(i, 3)));
        }
        if (mode == Mode::Zone) {
          auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
          if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::Host)) {
            return Fail(EscapeErr(s.substr(i, 3)));
          }
        }
        i += 3;
        break;
      }
      case '+':
        has_plus = mode == Mode::QueryComponent;
        ++i;
        break;
      default: {
        auto c = static_cast<unsigned char>(s[i]);
        if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
          return Fail(base::MakeError<InvalidHostError>(std::string(s.substr(i, 1))));
        }
        ++i;
        break;
      }
    }
  }
  if (n == 0 && !has_plus) return std::string(s);
  std::string t;
  t.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); ++i) {
    switch (s[i]) {
      case '%':
        t.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
        i += 2;
        break;
      case '+':
        t.push_back(mode == Mode::QueryComponent ? ' ' : '+');
        break;
      default:
        t.push_back(s[i]);
        break;
    }
  }
  return t;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Most components need no escaping: they go over in one piece.
  size_t plain = 0;
  while (plain < s.size() && !ShouldEscape(static_cast<unsigned char>(s[plain]), mode)) ++plain;
  if (plain == s.size()) return std::string(s);
  std::string t;
  t.reserve(s.size() + 8);
  t.append(s.substr(0, plain));
  for (char ch : s.substr(plain)) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      t.push_back(ch);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      t.push_back('+');
    } else {
      t.push_back('%');
      t.push_back(kHex[c >> 4]);
      t.push_back(kHex[c & 15]);
    }
  }
  return t;
}

// Whether Escape(s, mode) == escaped, without building the escaped form.
bool EscapesTo(std::string_view s, Mode mode, std::string_view escaped) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t j = 0;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      if (j >= escaped.size() || escaped[j] != ch) return false;
      ++j;
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      if (j >= escaped.size() || escaped[j] != '+') return false;
      ++j;
    } else {
      if (escaped.size() - j < 3 || escaped[j] != '%' || escaped[j + 1] != kHex[c >> 4] ||
          escaped[j + 2] != kHex[c & 15])
        return false;
      j += 3;
    }
  }
  return j == escaped.size();
}

// Whether s is a valid encoding of some value in the given component
// (pchar of RFC 3986 appendix A, plus brackets as browsers leave them).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

bool ContainsCTLByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < ' ' || b == 0x7f;
  });
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char b) { return b >= '0' && b <= '9'; });
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;  // also every non-ASCII byte
    }
  }
  return true;
}

std::string_view Cut(std::string_view s, char sep, std::string_view* after, bool* found) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) {
    if (after) *after = {};
    if (found) *found = false;
    return s;
  }
  if (after) *after = s.substr(i + 1);
  if (found) *found = true;
  return s.substr(0, i);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct Scheme {
  std::string_view scheme;
  std::string_view rest;
};

Result<Scheme> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return Scheme{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(NewError("missing protocol scheme"));
      return Scheme{raw.substr(0, i), raw.substr(i + 1)};
    }
    return Scheme{{}, raw};
  }
  return Scheme{{}, raw};
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // An IP literal (RFC 3986, RFC 6874): "[fe80::1]", "[fe80::1%25en0]:80".
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Fail(NewError("missing ']' in host"));
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Fail(NewError("invalid port " + Quote(colon_port) + " after host"));
    }
    // "%25" starts the zone, which may use %-encoding more freely than the
    // host itself.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::Host);
      if (!h1) return Fail(h1.error());
      auto h2 = Unescape(host.substr(zone, i - zone), Mode::Zone);
      if (!h2) return Fail(h2.error());
      auto h3 = Unescape(host.substr(i), Mode::Host);
      if (!h3) return Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return Fail(NewError("invalid port " + Quote(colon_port) + " after host"));
    }
  }
  return Unescape(host, Mode::Host);
}

Result<void> ParseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail(NewError("net/url: invalid userinfo"));
  std::string_view password;
  bool has_colon = false;
  std::string_view username = Cut(userinfo, ':', &password, &has_colon);
  auto name = Unescape(username, Mode::UserPassword);
  if (!name) return Fail(name.error());
  if (!has_colon) {
    u.user = User(std::move(*name));
    return {};
  }
  auto pass = Unescape(password, Mode::UserPassword);
  if (!pass) return Fail(pass.error());
  u.user = UserPassword(std::move(*name), std::move(*pass));
  return {};
}

Result<URL> ParseImpl(std::string_view raw, bool via_request) {
  if (ContainsCTLByte(raw)) return Fail(NewError("net/url: invalid control character in URL"));
  if (raw.empty() && via_request) return Fail(NewError("empty url"));
  URL u;
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto sch = GetScheme(raw);
  if (!sch) return Fail(sch.error());
  u.scheme = Lower(sch->scheme);
  std::string_view rest = sch->rest;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else {
    std::string_view query;
    rest = Cut(rest, '?', &query, nullptr);
    u.raw_query = std::string(query);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // A rootless path after a scheme is opaque (RFC 3986).
      u.opaque = std::string(rest);
      return u;
    }
    if (via_request) return Fail(NewError("invalid URI for request"));
    // A relative-path reference cannot have a colon in its first segment,
    // or it would read as a scheme ("cache_object:foo/bar").
    std::string_view segment = Cut(rest, '/', nullptr, nullptr);
    if (segment.find(':') != std::string_view::npos) {
      return Fail(NewError("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.scheme.empty() || (!via_request && !rest.starts_with("///"))) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (auto r = ParseAuthority(authority, u); !r) return Fail(r.error());
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    u.omit_host = true;
  }
  if (auto r = u.SetPath(rest); !r) return Fail(r.error());
  return u;
}

Error ParseError(std::string_view raw, Error cause) {
  return base::MakeError<URLError>("parse", std::string(raw), std::move(cause));
}

// RFC 3986 section 5.2.4 with our handling of the leading and trailing
// slashes.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    elem = Cut(remaining, '/', &remaining, &found);
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

struct HostPort {
  std::string host;
  std::string port;
};

HostPort SplitHostPort(std::string_view hp) {
  std::string_view host = hp, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

}  // namespace

std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::UserPassword);
  if (password_set) s += ":" + Escape(password, Mode::UserPassword);
  return s;
}

Userinfo User(std::string username) {
  return Userinfo{std::move(username), {}, false};
}

Userinfo UserPassword(std::string username, std::string password) {
  return Userinfo{std::move(username), std::move(password), true};
}

std::string URLError::Message() const {
  return op_ + " " + Quote(url_) + ": " + err_.Message();
}

std::string EscapeError::Message() const {
  return "invalid URL escape " + Quote(s_);
}

std::string InvalidHostError::Message() const {
  return "invalid character " + Quote(s_) + " in host name";
}

Result<URL> Parse(std::string_view raw) {
  bool has_frag = false;
  std::string_view frag;
  std::string_view u = Cut(raw, '#', &frag, &has_frag);
  auto url = ParseImpl(u, false);
  if (!url) return Fail(ParseError(u, url.error()));
  if (frag.empty()) return url;
  if (auto r = url->SetFragment(frag); !r) return Fail(ParseError(raw, r.error()));
  return url;
}

Result<URL> ParseRequestURI(std::string_view raw) {
  auto url = ParseImpl(raw, true);
  if (!url) return Fail(ParseError(raw, url.error()));
  return url;
}

Result<void> URL::SetPath(std::string_view p) {
  auto decoded = Unescape(p, Mode::Path);
  if (!decoded) return Fail(decoded.error());
  path = std::move(*decoded);
  if (EscapesTo(path, Mode::Path, p)) {
    raw_path.clear();
  } else {
    raw_path = p;
  }
  return {};
}

Result<void> URL::SetFragment(std::string_view f) {
  auto decoded = Unescape(f, Mode::Fragment);
  if (!decoded) return Fail(decoded.error());
  fragment = std::move(*decoded);
  if (EscapesTo(fragment, Mode::Fragment, f)) {
    raw_fragment.clear();
  } else {
    raw_fragment = f;
  }
  return {};
}

std::string URL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::Path)) {
    auto p = Unescape(raw_path, Mode::Path);
    if (p && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::Fragment)) {
    auto f = Unescape(raw_fragment, Mode::Fragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omit_host && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) buf += "//";
        if (user) {
          buf += user->String();
          buf.push_back('@');
        }
        if (!host.empty()) buf += Escape(host, Mode::Host);
      }
    }
    std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // A first segment with a colon would read as a scheme (RFC 3986
      // section 4.2), so it gets a "./" in front.
      std::string_view segment = Cut(p, '/', nullptr, nullptr);
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  if (!user || !user->password_set) return String();
  URL ru = *this;
  ru.user = UserPassword(user->username, "xxxxx");
  return ru.String();
}

namespace {

bool schemeChar(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Whether c ends a URL's authority: its own ends ("/", "?", "#") and, in
// free text (words), a character no URL holds.
bool authorityEnd(char c, bool words) {
  if (c == '/' || c == '?' || c == '#') return true;
  if (!words) return false;
  auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Appends to out the URL text that starts at s[i] (just after its "//") up
// to the end of its authority, with the password replaced by "***": the
// userinfo is what comes before the authority's last "@" and the password
// what follows its first ":", as Parse splits them. Returns where the
// authority ends.
size_t appendAuthority(std::string& out, std::string_view s, size_t i, bool words) {
  size_t end = i;
  while (end < s.size() && !authorityEnd(s[end], words)) ++end;
  std::string_view authority = s.substr(i, end - i);
  size_t at = authority.rfind('@');
  size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) {
    out += authority;
  } else {
    out += authority.substr(0, colon + 1);
    out += "***";
    out += authority.substr(at);
  }
  return end;
}

}  // namespace

std::string RedactPassword(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && schemeChar(raw[i], i == 0)) ++i;
  if (i > 0 && i < raw.size() && raw[i] == ':')
    ++i;
  else
    i = 0;  // no scheme: a network-path reference may still hold an authority
  if (raw.substr(i, 2) != "//") return std::string(raw);
  std::string out(raw.substr(0, i + 2));
  size_t end = appendAuthority(out, raw, i + 2, false);
  out += raw.substr(end);
  return out;
}

URL PasswordHidden(URL u) {
  if (u.user && u.user->password_set) u.user = UserPassword(u.user->username, "***");
  return u;
}

std::string RestorePassword(std::string_view link, std::string_view from) {
  const std::string shown = RedactPassword(from);
  if (shown == from) return std::string(link);
  // The authorities of both: after "//", up to the first "/", "?" or "#".
  auto authority = [](std::string_view s) -> std::pair<size_t, size_t> {
    size_t i = s.find("//");
    if (i == std::string_view::npos) return {0, 0};
    size_t end = i + 2;
    while (end < s.size() && !authorityEnd(s[end], false)) ++end;
    return {i + 2, end};
  };
  auto [lb, le] = authority(link);
  auto [sb, se] = authority(shown);
  if (link.substr(lb, le - lb) != std::string_view(shown).substr(sb, se - sb) ||
      link.substr(0, lb) != std::string_view(shown).substr(0, sb))
    return std::string(link);
  auto [fb, fe] = authority(from);
  std::string out(link.substr(0, lb));
  out += from.substr(fb, fe - fb);
  out += link.substr(le);
  return out;
}

std::string RedactPasswords(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t i = text.find("://"); i != std::string_view::npos; i = text.find("://", done)) {
    out += text.substr(done, i + 3 - done);
    done = appendAuthority(out, text, i + 3, true);
  }
  if (done == 0) return std::string(text);
  out += text.substr(done);
  return out;
}

std::string StripPassword(const URL& u) {
  if (!u.user || !u.user->password_set) return u.String();
  std::string s = u.String();
  std::string from = u.user->String() + "@";
  std::string to = u.user->username + ":***@";
  if (size_t i = s.find(from); i != std::string::npos) s.replace(i, from.size(), to);
  return s;
}

std::string URL::Hostname() const {
  return SplitHostPort(host).host;
}

std::string URL::Port() const {
  return SplitHostPort(host).port;
}

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

bool URL::IsAbs() const {
  return !scheme.empty();
}

Result<URL> URL::Parse(std::string_view ref) const {
  auto r = url::Parse(ref);
  if (!r) return Fail(r.error());
  return ResolveReference(*r);
}

URL URL::ResolveReference(const URL& ref) const {
  URL out = ref;
  if (ref.scheme.empty()) out.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user) {
    // An absolute URI or a network-path reference: only dot segments go.
    (void)out.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return out;
  }
  if (!ref.opaque.empty()) {
    out.user.reset();
    out.host.clear();
    out.path.clear();
    return out;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    out.raw_query = raw_query;
    if (ref.fragment.empty()) {
      out.fragment = fragment;
      out.raw_fragment = raw_fragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    out.opaque = opaque;
    out.user.reset();
    out.host.clear();
    out.path.clear();
    return out;
  }
  out.host = host;
  out.user = user;
  (void)out.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return out;
}

Values URL::Query() const {
  return ParseQuery(raw_query, nullptr);
}

URL URL::JoinPath(const std::vector<std::string>& elems) const {
  std::vector<std::string> all;
  all.reserve(elems.size() + 1);
  all.push_back(EscapedPath());
  all.insert(all.end(), elems.begin(), elems.end());
  std::string p;
  if (!all[0].starts_with('/')) {
    // Keep a relative path relative, but let no "../" climb out of it.
    all[0].insert(0, "/");
    p = base::filepath::Join(all).substr(1);
  } else {
    p = base::filepath::Join(all);
  }
  if (all.back().ends_with('/') && !p.ends_with('/')) p.push_back('/');
  URL out = *this;
  (void)out.SetPath(p);
  return out;
}

Result<std::string> JoinPath(std::string_view base, const std::vector<std::string>& elems) {
  auto u = Parse(base);
  if (!u) return Fail(u.error());
  return u->JoinPath(elems).String();
}

std::string QueryEscape(std::string_view s) {
  return Escape(s, Mode::QueryComponent);
}

Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::QueryComponent);
}

std::string PathEscape(std::string_view s) {
  return Escape(s, Mode::PathSegment);
}

Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::PathSegment);
}

// Values

namespace {
const std::vector<std::string>& EmptyList() {
  static const std::vector<std::string> empty;
  return empty;
}
}  // namespace

std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(std::string_view key, std::string value) {
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.assign(1, std::move(value));
}

void Values::Add(std::string_view key, std::string value) {
  auto it = m_.find(key);
  if (it == m_.end()) it = m_.emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

void Values::Del(std::string_view key) {
  if (auto it = m_.find(key); it != m_.end()) m_.erase(it);
}

bool Values::Has(std::string_view key) const {
  return m_.find(key) != m_.end();
}

const std::vector<std::string>& Values::operator[](std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? EmptyList() : it->second;
}

std::string Values::Encode() const {
  std::string buf;
  for (const auto& [k, vs] : m_) {
    std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!buf.empty()) buf.push_back('&');
      buf += key;
      buf.push_back('=');
      buf += QueryEscape(v);
    }
  }
  return buf;
}

Values ParseQuery(std::string_view query, Error* first_error) {
  Values m;
  Error err;
  while (!query.empty()) {
    std::string_view key = Cut(query, '&', &query, nullptr);
    if (key.find(';') != std::string_view::npos) {
      err = NewError("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    key = Cut(key, '=', &value, nullptr);
    auto k = QueryUnescape(key);
    if (!k) {
      if (!err) err = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!err) err = v.error();
      continue;
    }
    m.Add(*k, std::move(*v));
  }
  if (first_error) *first_error = err;
  return m;
}

Result<Values> ParseQuery(std::string_view query) {
  Error err;
  Values v = ParseQuery(query, &err);
  if (err) return Fail(err);
  return v;
}

}  // namespace quarn::lib::url
