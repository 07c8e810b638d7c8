/*
 * Reads cookies.txt text into a jar and picks from it the cookies a request carries. Load expands
 * the path, reads the file under a size cap and passes the bytes to Parse, which cuts them into
 * lines and sorts what ParseLine says of each into kept cookies, an expired count or the
 * unsendable list. Jar::For and Jar::Fingerprint read the jar's clock on each call and filter
 * through Live, so they apply the same expiry rule without changing the jar. HeaderValue then
 * joins chosen cookies into one bounded header line.
 */
#include "cookies/cookies.h"

#include <arpa/inet.h>

#include <algorithm>

#include "lib/base/crypto.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"

namespace quarn::cookies {

namespace base = lib::base;

namespace {

constexpr size_t kMaxLine = 1 << 20;  // a line with its line end
// Expiry times beyond year 9999 are kept as the end of that year.
constexpr int64_t kMaxExpiry = 253402300799;

// Parse wraps this at both of its length checks, so a line that is too long gives the same message
// with or without a line end.
const Error kTokenTooLong = base::NewError("bufio.Scanner: token too long");

bool IsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Expects lower-case input: ValidDomain lowers the name first, and a capital or an underscore
// fails here.
bool ValidLabel(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  return std::all_of(l.begin(), l.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The normalised domain, or empty when it is not valid.
std::string ValidDomain(std::string_view d) {
  if (d.empty() || base::TrimSpace(d).size() != d.size()) return "";
  // Only one dot goes: "..example.com" still begins with a dot and is refused by the next check,
  // and a lone "." becomes empty.
  if (d.front() == '.') d.remove_prefix(1);
  if (d.empty() || d.front() == '.' || d.back() == '.') return "";
  std::string lower = base::ToLower(d);
  // Addresses are recognised before the label rules, which would refuse the colons of "::1".
  if (IsIP(lower)) return lower;
  if (lower.size() > 253) return "";
  for (const auto& label : base::Split(lower, "."))
    if (!ValidLabel(label)) return "";
  return lower;
}

// No value means neither word was found ("1", "yes"), and ParseLine then skips the line instead of
// assuming a default.
std::optional<bool> Flag(std::string_view s) {
  std::string l = AsciiLower(s);
  if (l == "true") return true;
  if (l == "false") return false;
  return std::nullopt;
}

// RFC 6265 section 4.1.1: a cookie name is an RFC 2616 token.
bool TokenByte(unsigned char c) {
  return c > 0x20 && c < 0x7f &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
             std::string_view::npos;
}

// cookie-octet = %x21 / %x23-2B / %x2D-3A / %x3C-5B / %x5D-7E
bool CookieOctet(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2b) || (c >= 0x2d && c <= 0x3a) ||
         (c >= 0x3c && c <= 0x5b) || (c >= 0x5d && c <= 0x7e);
}

// Why a cookie cannot be sent as it stands; empty when it can. Never
// quotes the value.
std::string UnsendableReason(std::string_view name, std::string_view value) {
  for (unsigned char c : name)
    if (!TokenByte(c)) return "its name holds a character that a cookie name cannot carry";
  // A value may stand between double quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  // Only the outer pair of quotes was removed, so a quote further in, or a value that is a single
  // quote, is still refused here.
  for (unsigned char c : value) {
    if (CookieOctet(c)) continue;
    if (c < 0x20 || c == 0x7f) return "its value holds a control byte";
    if (c >= 0x80) return "its value holds a byte above 0x7E";
    if (c == ';') return "its value holds ';', which would end the cookie";
    // Space, '"', ',' and '\' are what is left at this point; the message quotes that one
    // character and nothing else of the value.
    return base::Sprintf("its value holds %q, which a cookie value cannot carry",
                         std::string(1, static_cast<char>(c)));
  }
  return "";
}

enum class LineKind { Skipped, Expired, Cookie };

// Writes out only when it returns Cookie. Expiry is judged before the name, so an expired line
// with an empty name counts as Expired, not Skipped.
LineKind ParseLine(std::string_view line, const base::Time& now, Cookie& out) {
  if (base::TrimSpace(line).empty()) return LineKind::Skipped;
  bool http_only = false;
  // This prefix also begins with "#", so it has to be tested before the comment rule or such
  // cookies would be lost as comments.
  if (line.starts_with("#HttpOnly_")) {
    line.remove_prefix(10);
    http_only = true;
  } else if (line.starts_with("#")) {
    return LineKind::Skipped;
  }
  // The limit of 7 leaves further tabs inside the value. An empty value still needs the tab before
  // it, or there are only six fields.
  auto f = base::SplitN(line, "\t", 7);
  if (f.size() < 7) return LineKind::Skipped;
  std::string domain = ValidDomain(f[0]);
  if (domain.empty()) return LineKind::Skipped;
  auto sub = Flag(f[1]);
  if (!sub) return LineKind::Skipped;
  const std::string& path = f[2];
  // The explicit length 3 keeps the NUL in the search set; a plain C string would end at it.
  if (path.empty() || path.front() != '/' ||
      path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return LineKind::Skipped;
  auto secure = Flag(f[3]);
  if (!secure) return LineKind::Skipped;
  auto exp = base::ParseInt(f[4], 10, 64);
  if (!exp || *exp < 0) return LineKind::Skipped;
  base::Time expires;
  // An expiry of 0 leaves the zero time, which Live takes as a session cookie that does not
  // expire.
  if (*exp > 0) {
    expires = base::Time::Unix(std::min(*exp, kMaxExpiry));
    if (!expires.After(now)) return LineKind::Expired;
  }
  if (f[5].empty()) return LineKind::Skipped;
  // The file's second field says whether subdomains are included, so host_only is its opposite.
  out = Cookie{std::move(domain), !*sub, path, *secure, http_only, expires, f[5], f[6]};
  return LineKind::Cookie;
}

bool Live(const Cookie& c, const base::Time& now) {
  return c.expires.IsZero() || c.expires.After(now);
}

bool DomainMatch(const Cookie& c, const std::string& host) {
  if (host == c.domain) return true;
  // A domain that is an IP address goes only to that address.
  return !c.host_only && !IsIP(host) && !IsIP(c.domain) && host.size() > c.domain.size() &&
         host.ends_with(c.domain) && host[host.size() - c.domain.size() - 1] == '.';
}

// Matches whole path segments: "/docs" covers "/docs/a", where index 5 is '/', but not
// "/docsearch". The cookie path must not be empty, which ParseLine ensures, and the last index is
// in range because equal paths have already returned.
bool PathMatch(const std::string& cookie_path, const std::string& req_path) {
  if (req_path == cookie_path) return true;
  if (!req_path.starts_with(cookie_path)) return false;
  return cookie_path.back() == '/' || req_path[cookie_path.size()] == '/';
}

// Puts the length in eight big-endian bytes before the text, so that "ab","c" and "a","bc" do not
// run together into the same hash input.
void WriteField(std::string& buf, std::string_view s) {
  uint64_t n = s.size();
  for (int i = 7; i >= 0; --i) buf.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  buf.append(s);
}

}  // namespace

Result<JarPtr> Parse(std::string_view data, base::WallClock clock) {
  base::Time now = clock();
  auto jar = std::make_shared<Jar>();
  jar->clock_ = std::move(clock);
  size_t pos = 0;
  int number = 0;
  while (pos < data.size()) {
    ++number;
    size_t nl = data.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      // With no line end to count, the limit is one byte tighter: 1048575 bytes pass and 1048576
      // fail, just as if a newline followed.
      if (data.size() - pos >= kMaxLine) return Fail(Errorf("cookie file: %w", kTokenTooLong));
      line = data.substr(pos);
      pos = data.size();
    } else {
      if (nl + 1 - pos > kMaxLine) return Fail(Errorf("cookie file: %w", kTokenTooLong));
      line = data.substr(pos, nl - pos);
      pos = nl + 1;
    }
    // One carriage return goes with the line end, and one more at the end.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    Cookie c;
    switch (ParseLine(line, now, c)) {
      case LineKind::Skipped:
        break;
      case LineKind::Expired:
        ++jar->expired_;
        break;
      case LineKind::Cookie:
        if (std::string why = UnsendableReason(c.name, c.value); !why.empty()) {
          // The number counts blank and comment lines too, so it is the line's place in the file.
          jar->unsendable_.push_back({number, std::move(why)});
          break;
        }
        jar->cookies_.push_back(std::move(c));
        break;
    }
  }
  return JarPtr(std::move(jar));
}

std::string ExpandPath(const base::Environment& env, std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  auto home = base::UserHomeDir(env);
  if (!home) return std::string(path);
  return base::filepath::Join({std::string_view(*home), path.substr(2)});
}

Result<JarPtr> Load(const base::Environment& env, std::string_view path, base::WallClock clock) {
  auto data = base::ReadRegularFile(ExpandPath(env, path), kMaxFileSize);
  if (!data) return Fail(Errorf("cookie file: %w", data.error()));
  return Parse(*data, std::move(clock));
}

std::vector<Cookie> Jar::For(const lib::url::URL& u) const {
  std::string host = u.Hostname();
  // Stored domains never end in a dot, so a fully qualified "example.com." has to lose its own to
  // match.
  if (host.ends_with('.')) host.pop_back();
  host = base::ToLower(host);
  std::string path = u.EscapedPath();
  if (path.empty()) path = "/";
  bool secure = u.scheme == "https";
  base::Time now = clock_();
  std::vector<Cookie> out;
  for (const auto& c : cookies_) {
    if (!Live(c, now) || !DomainMatch(c, host) || !PathMatch(c.path, path)) continue;
    if (c.secure && !secure) continue;
    out.push_back(c);
  }
  // Stability keeps file order among paths of equal length.
  std::stable_sort(out.begin(), out.end(),
                   [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
  return out;
}

std::string Jar::Fingerprint() const {
  base::Time now = clock_();
  std::string buf;
  bool any = false;
  // The hash follows file order and includes the expiry, so reordered lines or a renewed cookie
  // give another fingerprint.
  for (const auto& c : cookies_) {
    if (!Live(c, now)) continue;
    any = true;
    WriteField(buf, c.domain);
    WriteField(buf, c.host_only ? "true" : "false");
    WriteField(buf, c.path);
    WriteField(buf, c.secure ? "true" : "false");
    WriteField(buf, c.http_only ? "true" : "false");
    WriteField(buf, c.name);
    WriteField(buf, c.value);
    WriteField(buf, std::to_string(c.expires.Unix()));
  }
  if (!any) return "";
  return base::Sha256Hex(buf).substr(0, 16);
}

std::string HeaderValue(const std::vector<Cookie>& cookies, size_t& dropped) {
  std::string line;
  dropped = 0;
  for (const auto& c : cookies) {
    // Counts the "; " only when something precedes: "name=value" costs 10 bytes as the first pair
    // and 12 after that.
    const size_t more = (line.empty() ? 0 : 2) + c.name.size() + 1 + c.value.size();
    if (line.size() + more > kMaxHeaderBytes) {
      // Goes on after a cookie that does not fit, since a shorter one later may still fit.
      ++dropped;
      continue;
    }
    if (!line.empty()) line += "; ";
    line += c.name;
    line += '=';
    line += c.value;
  }
  return line;
}

std::vector<Cookie> For(const Jar* jar, const lib::url::URL* u) {
  if (!jar || !u) return {};
  return jar->For(*u);
}

std::string Fingerprint(const Jar* jar) {
  return jar ? jar->Fingerprint() : "";
}

int Len(const Jar* jar) {
  return jar ? jar->Len() : 0;
}

}  // namespace quarn::cookies
