// URL parsing, serialisation, reference resolution and query escaping.
//
// The parsing and escaping rules are fixed exactly here: cache keys, crawl identity and
// rewrite results depend on the byte-for-byte form of parsed and printed
// URLs, so nothing here normalises the way a browser would (no IDNA, no
// backslash folding, no re-encoding beyond what String() does). The form a
// request sends, with the ASCII host name, is wire.h's.
//
// Thread safety: the functions keep no state and may be called from any
// thread; URL, Userinfo and Values are plain values (shared reads are safe,
// a change needs one owner).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::url {

// The longest URL the program takes from its users, in bytes: a line of a
// URL list (64 KiB with its line feed) and a bookmark's URL.
inline constexpr size_t kMaxURLBytes = 64 * 1024 - 1;

// The username and optional password of a URL, stored unescaped.
struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "user" or "user:password", escaped for the userinfo component.
  std::string String() const;

  friend bool operator==(const Userinfo&, const Userinfo&) = default;
};

// A Userinfo with a username and no password.
Userinfo User(std::string username);
// A Userinfo with a username and a password.
Userinfo UserPassword(std::string username, std::string password);

class Values;

// A parsed URL: scheme:[//[userinfo@]host][/]path[?query][#fragment], or
// scheme:opaque[?query][#fragment]. Path and Fragment are stored unescaped;
// RawPath and RawFragment keep the original encoding only when it differs
// from the default encoding of the decoded value.
struct URL {
  std::string scheme;
  std::string opaque;            // encoded opaque data
  std::optional<Userinfo> user;  // username and password
  std::string host;              // host or host:port (see Hostname and Port)
  std::string path;              // path (relative paths may omit the leading slash)
  std::string raw_path;          // encoded path hint (see EscapedPath)
  bool omit_host = false;        // do not emit an empty host (authority)
  bool force_query = false;      // append a query ('?') even if raw_query is empty
  std::string raw_query;         // encoded query values, without '?'
  std::string fragment;          // fragment for references, without '#'
  std::string raw_fragment;      // encoded fragment hint (see EscapedFragment)

  // Reassembles the URL into a valid URL string.
  std::string String() const;
  // Like String but with any password replaced by "xxxxx".
  std::string Redacted() const;
  // The host without any port; IPv6 brackets removed.
  std::string Hostname() const;
  // The port part of host, without ':'; empty when there is none.
  std::string Port() const;
  // The escaped form of path: raw_path when it is a valid escaping of
  // path, else path encoded by the path rules.
  std::string EscapedPath() const;
  // The escaped form of fragment, by the same rule as EscapedPath.
  std::string EscapedFragment() const;
  // The encoded path?query or opaque?query string for an HTTP request line.
  std::string RequestURI() const;
  // True when the URL has a scheme.
  bool IsAbs() const;
  // Parses ref in the context of this URL (ref may be relative or absolute).
  Result<URL> Parse(std::string_view ref) const;
  // Resolves ref against this URL per RFC 3986 section 5.2. ref may be
  // relative or absolute; this URL is taken as absolute.
  URL ResolveReference(const URL& ref) const;
  // Parses raw_query, silently dropping malformed pairs.
  Values Query() const;
  // Sets path and raw_path from an escaped path.
  Result<void> SetPath(std::string_view escaped);
  // Sets fragment and raw_fragment from an escaped fragment.
  Result<void> SetFragment(std::string_view escaped);
  // A new URL with the elements joined to the escaped path and the result
  // cleaned of "./" and "../" elements; a trailing slash is kept.
  URL JoinPath(const std::vector<std::string>& elems) const;

  // Field-by-field equality (not equivalence of the URLs they print).
  friend bool operator==(const URL&, const URL&) = default;
};

// The error of a failed operation on a URL: its text is
// `Op "URL": cause`, e.g. `parse "http://[::1": missing ']' in host`.
// lib/http uses it for request errors (`Get "URL": ...`).
class URLError : public ErrorImpl {
 public:
  URLError(std::string op, std::string url, Error err)
      : op_(std::move(op)), url_(std::move(url)), err_(std::move(err)) {}
  std::string Message() const override;
  std::vector<Error> Unwrap() const override { return {err_}; }

  const std::string& Op() const { return op_; }
  const std::string& URL() const { return url_; }
  const Error& Err() const { return err_; }

 private:
  std::string op_;
  std::string url_;
  Error err_;
};

// `invalid URL escape "%zz"`.
class EscapeError : public ErrorImpl {
 public:
  explicit EscapeError(std::string s) : s_(std::move(s)) {}
  std::string Message() const override;
  const std::string& Escape() const { return s_; }

 private:
  std::string s_;
};

// `invalid character " " in host name`.
class InvalidHostError : public ErrorImpl {
 public:
  explicit InvalidHostError(std::string s) : s_(std::move(s)) {}
  std::string Message() const override;

 private:
  std::string s_;
};

// Parses a URL, which may be relative (a path without a host) or absolute.
Result<URL> Parse(std::string_view rawURL);
// Parses a URL received in an HTTP request line: it must be absolute or an
// absolute path, and has no fragment.
Result<URL> ParseRequestURI(std::string_view rawURI);

// A query's keys and their values, in key order. Each key maps to its list
// of values in the order they were given.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value for key, or "".
  std::string Get(std::string_view key) const;
  // Replaces the values of key with value.
  void Set(std::string_view key, std::string value);
  // Appends value to the values of key.
  void Add(std::string_view key, std::string value);
  // Removes key and its values.
  void Del(std::string_view key);
  // True when key is present (even with an empty value list).
  bool Has(std::string_view key) const;
  // "k=v&k2=v2" in key order, each part query-escaped; "" when empty.
  std::string Encode() const;

  bool empty() const { return m_.empty(); }
  size_t size() const { return m_.size(); }
  const Map& map() const { return m_; }
  Map& map() { return m_; }
  // The values of key (empty when absent).
  const std::vector<std::string>& operator[](std::string_view key) const;

  friend bool operator==(const Values&, const Values&) = default;

 private:
  Map m_;
};

// Parses a URL-encoded query ("a=1&b=2"). Pairs are separated by '&'; a
// pair containing ';' is an error ("invalid semicolon separator in query").
// The result holds every well-formed pair; `first_error`, when not null,
// receives the first error met (or none).
Values ParseQuery(std::string_view query, Error* first_error);
// Like the above, failing with the first error.
Result<Values> ParseQuery(std::string_view query);

// Escapes s for a query component (space becomes '+').
std::string QueryEscape(std::string_view s);
// The inverse of QueryEscape ('+' becomes space).
Result<std::string> QueryUnescape(std::string_view s);
// Escapes s for a path segment (so '/' becomes "%2F").
std::string PathEscape(std::string_view s);
// The inverse of PathEscape ('+' stays '+').
Result<std::string> PathUnescape(std::string_view s);

// Parses base and joins elems to its path (URL::JoinPath), returning the
// resulting URL's String().
Result<std::string> JoinPath(std::string_view base, const std::vector<std::string>& elems);

// The URL's String() with any password replaced by "***"; the form used in
// error texts that name a request URL.
std::string StripPassword(const URL& u);
// A URL text as it was written, with the password of its authority (what
// Parse would take as one) replaced by "***": "http://alice:***@host/". For
// every place a URL a user gave is shown or stored; a text that does not
// parse is redacted all the same. A text without a password is returned
// unchanged.
std::string RedactPassword(std::string_view raw);
// u with its password, if it has one, shown as "***" (the form RedactPassword
// writes): the base against which a page's links are shown.
URL PasswordHidden(URL u);
// link, a URL text that RedactPassword left as "user:***@host", with the
// password of from put back, when from has the same scheme and authority
// but for its password; any other link as it is. What a stored link of a
// page fetched with a password needs to be followed again.
std::string RestorePassword(std::string_view link, std::string_view from);
// Free text (an error, a warning) with the password of every URL in it
// replaced as RedactPassword does; a URL's authority ends where no URL's
// could go on (white space, quotes, angle brackets).
std::string RedactPasswords(std::string_view text);

}  // namespace quarn::lib::url
