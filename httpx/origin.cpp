/*
 * Reduces configured entries and request URLs to the same string through Origin, so that choosing
 * a request's headers is one exact map lookup. ParseOriginHeaders checks the configured map and
 * rebuilds it under those strings; WithOriginHeaders moves the result into an
 * OriginHeaderTransport around the client's transport, and RoundTrip reads it for each request.
 * OriginHeaderNames makes the same lookup without sending anything.
 */
#include "httpx/origin.h"

#include <algorithm>
#include <set>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::httpx {

namespace http = lib::http;
namespace base = lib::base;

namespace {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

Result<std::string> ParseOrigin(const std::string& entry) {
  // Checked before parsing, with a message that leaves out the entry, unlike the other errors
  // here: quoting it would copy the credentials into the error text.
  if (entry.find('@') != std::string::npos)
    return Fail(base::NewError("an origin must not contain credentials"));
  auto u = lib::url::Parse(entry);
  // A failed parse leaves origin empty, so the next condition stops at its first test and never
  // dereferences u.
  std::string origin = u ? Origin(*u) : "";
  if (origin.empty() || (u->path != "" && u->path != "/") || !u->raw_query.empty() ||
      u->force_query || !u->fragment.empty())
    return Fail(Errorf("%q is not an origin (want scheme://host[:port], http or https)", entry));
  return origin;
}

bool ValidValue(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char ch) {
    // Without the cast, a signed char would make bytes from 0x80 up negative, hence below 0x20,
    // and UTF-8 values would be refused.
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

}  // namespace

std::string Origin(const lib::url::URL& u) {
  std::string scheme = AsciiLower(u.scheme);
  if (scheme != "http" && scheme != "https") return "";
  std::string host = AsciiLower(u.Hostname());
  if (host.empty()) return "";
  std::string port = u.Port();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return scheme + "://" + host + ":" + port;
}

Result<OriginHeaders> ParseOriginHeaders(const HTTPHeaders& headers) {
  OriginHeaders out;
  for (const auto& [entry, hdrs] : headers) {  // std::map: byte order of the entries
    auto origin = ParseOrigin(entry);
    if (!origin) return Fail(origin.error());
    // Differently written entries can meet in one canonical key; without this test the later one
    // would silently replace the earlier one's headers.
    if (out.contains(*origin))
      return Fail(Errorf("%q names the same origin as another entry", entry));
    std::map<std::string, std::string> canon;
    for (const auto& [name, value] : hdrs) {
      if (!http::ValidHeaderName(name))
        return Fail(Errorf("%s: %q is not a valid header name", entry, name));
      if (!ValidValue(value))
        return Fail(Errorf("%s: header %q has an invalid value", entry, name));
      std::string key = http::CanonicalHeaderKey(name);
      if (canon.contains(key)) return Fail(Errorf("%s: header %q is set twice", entry, key));
      canon[key] = value;
    }
    out[*origin] = std::move(canon);
  }
  return out;
}

Error ValidateOriginHeaders(const HTTPHeaders& headers) {
  auto r = ParseOriginHeaders(headers);
  return r ? Error() : r.error();
}

std::pair<ClientPtr, Error> WithOriginHeaders(ClientPtr client, const HTTPHeaders& headers) {
  auto parsed = ParseOriginHeaders(headers);
  if (!parsed) return {client, parsed.error()};
  if (parsed->empty()) return {client, Error()};
  auto copy = std::make_shared<http::Client>(client ? *client : http::Client());
  // Read before the copy's transport is replaced, so that the new layer passes requests on to the
  // client's former transport.
  auto base = copy->transport ? copy->transport : http::DefaultTransport();
  copy->transport = std::make_shared<OriginHeaderTransport>(std::move(base), std::move(*parsed));
  return {copy, Error()};
}

std::vector<std::string> OriginHeaderNames(const HTTPHeaders& headers, std::string_view rawURL) {
  auto u = lib::url::Parse(base::TrimSpace(rawURL));
  if (!u) return {};
  auto parsed = ParseOriginHeaders(headers);
  if (!parsed) return {};
  // A URL with no usable origin gives "", which is not found because ParseOrigin refuses entries
  // that yield it.
  auto it = parsed->find(Origin(*u));
  if (it == parsed->end()) return {};
  std::vector<std::string> names;
  for (const auto& [name, value] : it->second) names.push_back(name);
  return names;  // std::map keeps byte order
}

Result<http::Response> OriginHeaderTransport::RoundTrip(const http::Request& req) {
  auto it = by_origin_.find(Origin(req.url));
  if (it == by_origin_.end()) return base_->RoundTrip(req);
  http::Request copy = req;
  for (const auto& [name, value] : it->second) {
    // A value the request already carries wins over the configured one, whatever the case of its
    // name; a header whose first value is empty counts as not set.
    bool set = false;
    for (const auto& [k, vs] : req.header.map())
      if (AsciiEqualFold(k, name) && !vs.empty() && !vs.front().empty()) set = true;
    if (!set) copy.header.Set(name, value);
  }
  return base_->RoundTrip(copy);
}

}  // namespace quarn::httpx
