#include "search/keyed.h"

#include "lib/base/format.h"

namespace quarn::search {

std::string keyNotSetDetail(std::string_view how, std::string_view site, std::string_view setting) {
  return "API key not set (" + std::string(how) + " " + std::string(site) +
         " then: quarn config set " + std::string(setting) + " <key>)";
}

std::string keyRejectedDetail(std::string_view setting) {
  return "API key rejected (quarn config set " + std::string(setting) + " <key>)";
}

health::Verdict keyedProbeVerdict(int code, std::string_view setting, bool credits) {
  switch (code) {
    case 200:
      return {health::StatusOK, ""};
    case 401:
    case 403:
      return {health::StatusMisconfigured, keyRejectedDetail(setting)};
    case 429:
      return {health::StatusOK, "reachable, key accepted (rate limited)"};
    default:
      break;
  }
  if (code == 402 && credits)
    return {health::StatusOK, "reachable, key accepted (search credits exhausted)"};
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

}  // namespace quarn::search
