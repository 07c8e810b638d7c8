// Probe verdicts shared by the keyed web-search backends.
#pragma once

#include <string>
#include <string_view>

#include "health/health.h"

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

}  // namespace quarn::search
