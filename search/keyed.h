// Probe verdicts shared by the keyed web-search backends.
#pragma once

#include <string>
#include <string_view>

#include "health/health.h"
#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/json/json.h"

namespace quarn::search {

// "API key not set (<how> <site> then: quarn config set <setting> <key>)",
// with how being e.g. "get one free at".
std::string keyNotSetDetail(std::string_view how, std::string_view site, std::string_view setting);

// "API key rejected (quarn config set <setting> <key>)".
std::string keyRejectedDetail(std::string_view setting);

// The verdict for the HTTP status of a keyed probe: 200 reachable, 401 and
// 403 a rejected key, 429 reachable but rate limited, and, when credits is
// set, 402 reachable with its credits exhausted. Any other status is
// "returned status N".
health::Verdict keyedProbeVerdict(int code, std::string_view setting, bool credits = false);

// Reads a JSON answer body into out (the first value; trailing data is
// ignored). Every failure reads "failed to decode <backend> response: ...".
template <class T>
Error decodeAnswer(lib::http::Body& body, std::string_view backend, T& out) {
  auto data = lib::http::ReadAll(body);
  if (!data) return lib::base::Errorf("failed to decode %s response: %w", backend, data.error());
  auto tree = lib::json::ParseFirst(*data);
  if (!tree) return lib::base::Errorf("failed to decode %s response: %w", backend, tree.error());
  if (Error e = lib::json::Decode(*tree, out))
    return lib::base::Errorf("failed to decode %s response: %w", backend, e);
  return Error();
}

}  // namespace quarn::search
