// Proxy choice from the environment, by the usual HTTP_PROXY / HTTPS_PROXY / NO_PROXY rules.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "lib/http/http.h"

namespace quarn::lib::http {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped), or nothing.
struct IP {
  unsigned char b[16] = {};
  bool v4 = false;
};

std::optional<IP> ParseIP(std::string_view s) {
  // inet_pton needs a null-terminated string, which a view does not promise.
  std::string str(s);
  IP ip;
  in_addr a4;
  if (inet_pton(AF_INET, str.c_str(), &a4) == 1) {
    ip.b[10] = ip.b[11] = 0xff;
    std::memcpy(ip.b + 12, &a4, 4);
    ip.v4 = true;
    return ip;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, str.c_str(), &a6) == 1) {
    std::memcpy(ip.b, &a6, 16);
    static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    ip.v4 = std::memcmp(ip.b, prefix, 12) == 0;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IP& ip) {
  if (ip.v4) return ip.b[12] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.b, one, 16) == 0;
}

// Compares the leading bits of the 16-byte forms, so an IPv4 prefix length must have 96 added
// first. For /12 that is 108: thirteen whole bytes, then mask 0xf0 on the next. Zero bits match
// any address.
bool PrefixMatch(const IP& a, const IP& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
    if ((a.b[i] & mask) != (b.b[i] & mask)) return false;
  }
  return true;
}

// host and port of "host:port" or "[v6]:port"; false without a port.
bool SplitHostPort(std::string_view s, std::string& host, std::string& port) {
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
      return false;
    host = std::string(s.substr(1, close - 1));
    port = std::string(s.substr(close + 2));
    return true;
  }
  auto colon = s.rfind(':');
  // More than one colon without brackets is a bare IPv6 address such as ::1, not a host with a
  // port.
  if (colon == std::string_view::npos || s.find(':') != colon) return false;
  host = std::string(s.substr(0, colon));
  port = std::string(s.substr(colon + 1));
  return true;
}

// True unless the host is localhost, a loopback address or covered by a no_proxy entry. The
// entries are tried in order, and the first match ends the search.
bool UseProxy(const ProxyConfig& cfg, const std::string& host_in, const std::string& port) {
  std::string host = Lower(Trim(host_in));
  if (host == "localhost") return false;
  auto ip = ParseIP(host);
  if (ip && IsLoopback(*ip)) return false;
  std::string_view rest = cfg.no_proxy;
  while (true) {
    auto comma = rest.find(',');
    std::string p = Lower(Trim(rest.substr(0, comma)));
    if (!p.empty()) {
      if (p == "*") return false;
      // CIDR
      if (auto slash = p.find('/'); slash != std::string::npos) {
        auto net = ParseIP(p.substr(0, slash));
        char* end = nullptr;
        std::string bits_s = p.substr(slash + 1);
        long bits = std::strtol(bits_s.c_str(), &end, 10);
        // The end check refuses trailing junk such as "8x". An entry that is no valid CIDR falls
        // through and is tried as a host name.
        if (net && !bits_s.empty() && *end == '\0' && bits >= 0 && bits <= (net->v4 ? 32 : 128)) {
          // The families must agree, or a short IPv6 prefix such as ::/0 would also cover mapped
          // IPv4 addresses.
          if (ip && ip->v4 == net->v4 &&
              PrefixMatch(*ip, *net, static_cast<int>(net->v4 ? bits + 96 : bits)))
            return false;
          goto next;
        }
      }
      {
        std::string phost, pport;
        if (!SplitHostPort(p, phost, pport)) {
          phost = p;
          pport.clear();
        } else if (phost.empty()) {
          goto next;
        }
        // Brackets are still there when the entry had no port, as in "[::1]", and ParseIP would
        // not accept them.
        if (phost.size() >= 2 && phost.front() == '[' && phost.back() == ']')
          phost = phost.substr(1, phost.size() - 2);
        if (auto pip = ParseIP(phost)) {
          if (ip && std::memcmp(ip->b, pip->b, 16) == 0 && (pport.empty() || pport == port))
            return false;
          // An address entry matches only the equal address and never goes on to the suffix test
          // below.
          goto next;
        }
        if (phost.empty()) goto next;
        // "*.example.com" becomes ".example.com", which covers subdomains but not the bare domain.
        if (phost.starts_with("*.")) phost = phost.substr(1);
        bool match_host = false;
        if (phost.front() != '.') {
          match_host = true;
          // "example.com" covers itself and its subdomains. The added dot makes a.example.com
          // match while badexample.com does not.
          phost = "." + phost;
        }
        if ((host.ends_with(phost) || (match_host && host == phost.substr(1))) &&
            (pport.empty() || pport == port))
          return false;
      }
    }
  next:
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return true;
}

std::optional<url::URL> ParseProxy(const std::string& proxy) {
  if (proxy.empty()) return std::nullopt;
  auto u = url::Parse(proxy);
  if (!u || u->scheme.empty() || u->host.empty() ||
      (u->scheme != "http" && u->scheme != "https" && u->scheme != "socks5" &&
       u->scheme != "socks5h")) {
    // A value without a supported scheme, such as a bare host and port, is parsed again as an http
    // URL. If that gives no host, the first parse is used when it had one.
    auto v = url::Parse("http://" + proxy);
    if (v && !v->host.empty()) return *v;
    if (u && !u->host.empty()) return *u;
    return std::nullopt;
  }
  return *u;
}

std::string Env(const base::Environment& env, std::string_view upper, std::string_view lower) {
  std::string v = env.Get(upper);
  // An upper-case variable that is set but empty counts as unset, so the lower-case one is read.
  if (!v.empty()) return v;
  return env.Get(lower);
}

}  // namespace

std::optional<url::URL> ProxyForURL(const ProxyConfig& cfg, const url::URL& u) {
  std::string proxy;
  if (u.scheme == "https")
    proxy = cfg.https_proxy;
  else if (u.scheme == "http" && !cfg.cgi)
    proxy = cfg.http_proxy;
  if (proxy.empty()) return std::nullopt;
  std::string port = u.Port();
  // Fills in the default port so that a no_proxy entry like "example.com:443" also matches an
  // https URL that names no port.
  if (port.empty()) port = u.scheme == "https" ? "443" : "80";
  if (!UseProxy(cfg, u.Hostname(), port)) return std::nullopt;
  return ParseProxy(proxy);
}

ProxyConfig ProxyConfigFrom(const base::Environment& env) {
  ProxyConfig c;
  c.http_proxy = Env(env, "HTTP_PROXY", "http_proxy");
  c.https_proxy = Env(env, "HTTPS_PROXY", "https_proxy");
  c.no_proxy = Env(env, "NO_PROXY", "no_proxy");
  // REQUEST_METHOD marks a CGI process, where request headers arrive as HTTP_ variables and a
  // Proxy header would appear as HTTP_PROXY. ProxyForURL therefore ignores http_proxy when this is
  // set, but still uses https_proxy.
  c.cgi = !env.Get("REQUEST_METHOD").empty();
  return c;
}

}  // namespace quarn::lib::http
