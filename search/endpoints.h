// Addresses of the outside web-search services, in one place for review.
//
// Thread safety: constants only.
#pragma once

#include <string_view>

namespace quarn::search {

// A string_view over a literal stays valid for the whole run, so these values can be passed on
// without copying. Code that needs a std::string converts explicitly, as newEXAWithKeys does.
inline constexpr std::string_view kParallelEndpoint = "https://search-mcp.parallel.ai/mcp";
// exaEndpointFor appends "?exaApiKey=..." to this text without looking for an existing query, so
// the value has to stay free of "?" and "#".
inline constexpr std::string_view kExaEndpoint = "https://mcp.exa.ai/mcp";
inline constexpr std::string_view kYoucomEndpoint = "https://api.you.com/mcp";
inline constexpr std::string_view kYoucomKeyPage = "https://you.com/platform/api-keys";
inline constexpr std::string_view kYoucomName = "You.com";

inline constexpr std::string_view kBraveEndpoint = "https://api.search.brave.com/res/v1/web/search";
inline constexpr std::string_view kBraveSignup = "https://brave.com/search/api/";
inline constexpr std::string_view kTavilyEndpoint = "https://api.tavily.com/search";
inline constexpr std::string_view kTavilySite = "https://tavily.com";
// Scheme and host with no path, unlike kTavilyEndpoint, so the two kinds of constant are not
// interchangeable.
inline constexpr std::string_view kTinyfishAPI = "https://api.search.tinyfish.ai";
inline constexpr std::string_view kTinyfishKeyPage = "https://agent.tinyfish.ai/api-keys";
inline constexpr std::string_view kSerpbaseEndpoint = "https://api.serpbase.dev/google/search";
inline constexpr std::string_view kSerpbaseSite = "https://serpbase.dev";
// The trailing slash is part of the value: text appended directly becomes the next path segment.
inline constexpr std::string_view kSerplyEndpoint = "https://api.serply.io/v1/search/";
inline constexpr std::string_view kSerplySite = "https://serply.io";
inline constexpr std::string_view kKeenableAPI = "https://api.keenable.ai";
inline constexpr std::string_view kDDGEndpoint = "https://html.duckduckgo.com/html/";
inline constexpr std::string_view kDegoogExample = "http://localhost:4444";

}  // namespace quarn::search
