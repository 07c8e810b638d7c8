// The Netscape cookies.txt jar.
//
// A Jar is read once from a cookie file exported by a browser and never
// changes; it answers which cookies go with a request URL and gives a short
// fingerprint of the live cookies, which keeps pages fetched with different
// cookies apart in the page cache. Cookies expire while the program runs:
// For and Fingerprint look at the jar's clock (the one it was read with) on
// every call. A Jar may be used
// from many threads at once. "No jar" is a null pointer; the free functions
// below accept it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/base/time.h"
#include "lib/url/url.h"

namespace quarn::cookies {

struct Cookie {
  std::string domain;       // lower case, without a leading "."
  bool host_only = false;   // sent only to exactly domain
  std::string path;         // begins with "/"
  bool secure = false;      // sent only over https
  bool http_only = false;   // the line had the "#HttpOnly_" prefix
  lib::base::Time expires;  // the zero time for a session cookie
  std::string name;         // never empty
  std::string value;        // may be empty or hold tabs

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// A cookie line that could not be sent as it stands (a name that is not an
// RFC 6265 token, or a value outside its cookie-octets: a control byte, ';',
// a space, '"', ',', '\\' or a byte above 0x7E), skipped when the file was
// read. The reason never shows the value.
struct SkippedLine {
  int line = 0;  // 1-based
  std::string reason;
};

class Jar {
 public:
  // The live cookies to send to u, longest path first (file order among
  // equal lengths).
  std::vector<Cookie> For(const lib::url::URL& u) const;
  // 16 lower-case hex digits identifying the live cookies; empty when none
  // is live.
  std::string Fingerprint() const;
  // The cookies kept when the file was read.
  int Len() const { return static_cast<int>(cookies_.size()); }
  // The well-formed lines skipped because their cookie had expired.
  int Expired() const { return expired_; }
  // The lines skipped because their cookie could not be sent, in file order.
  const std::vector<SkippedLine>& Unsendable() const { return unsendable_; }
  const std::vector<Cookie>& Cookies() const { return cookies_; }

 private:
  friend Result<std::shared_ptr<const Jar>> Parse(std::string_view data,
                                                  lib::base::WallClock clock);
  lib::base::WallClock clock_ = lib::base::Now;
  std::vector<Cookie> cookies_;
  int expired_ = 0;
  std::vector<SkippedLine> unsendable_;
};

using JarPtr = std::shared_ptr<const Jar>;

// "~/x" becomes the home directory (env's HOME) joined with "x"; other
// paths, or any path when the home directory is unknown, come back
// unchanged.
std::string ExpandPath(const lib::base::Environment& env, std::string_view path);
// The largest cookie file read: far above any browser's export.
inline constexpr int64_t kMaxFileSize = 64 << 20;
// Reads and parses the cookie file at ExpandPath(env, path), which must be
// a regular file of at most kMaxFileSize bytes; failures read "cookie file:
// <cause>". clock tells which cookies have expired, now and later.
Result<JarPtr> Load(const lib::base::Environment& env, std::string_view path,
                    lib::base::WallClock clock = lib::base::Now);
// Parses cookie lines. Malformed lines are skipped, those naming a cookie
// that cannot be sent also recorded (Unsendable); a line longer than 1 MiB
// with its line end fails the whole parse.
Result<JarPtr> Parse(std::string_view data, lib::base::WallClock clock = lib::base::Now);

// The longest Cookie header sent: far above what browsers send to one host
// (servers commonly refuse request headers past 8 to 16 KiB).
inline constexpr size_t kMaxHeaderBytes = 32 << 10;
// The Cookie header value of the cookies, "name=value" pairs joined by "; ",
// in order, without the cookies that would take it past kMaxHeaderBytes;
// dropped counts them.
std::string HeaderValue(const std::vector<Cookie>& cookies, size_t& dropped);

// The null-tolerant forms: no jar (or no URL) gives nothing.
std::vector<Cookie> For(const Jar* jar, const lib::url::URL* u);
std::string Fingerprint(const Jar* jar);
int Len(const Jar* jar);

}  // namespace quarn::cookies
