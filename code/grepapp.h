// The grepapp code-search backend: the searchGitHub tool of the service's
// MCP endpoint, with no account and no credentials.
//
// The answer is an event stream read line by line; reading stops at the
// first data line that decodes to an answer with a result or an error, so
// the rest of the stream is never read. Each text block of the result is
// one hit in a line-oriented form. A GrepApp never changes and may serve
// concurrent searches.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/code.h"

namespace quarn::code {

// The service's MCP endpoint and the label that begins its messages.
inline constexpr std::string_view kGrepAppEndpoint = "https://mcp.grep.app";
inline constexpr std::string_view kGrepAppLabel = "grepapp";

class GrepApp : public Searcher {
 public:
  GrepApp(std::string endpoint, lib::http::ClientPtr client);

  Result<std::vector<Hit>> Search(const Context& ctx, const Query& q) const override;

 private:
  std::string endpoint_;
  lib::http::ClientPtr client_;
};

// A GrepApp on the service's endpoint and client.
std::shared_ptr<GrepApp> NewGrepApp(const lib::http::ClientPtr& client);

// The request body (members in declaration order).
std::string grepRequestBody(const Query& q, const std::string& repo);
// The text blocks of the first answer in the stream, or its error.
Result<std::vector<std::string>> parseSSE(lib::http::Body& body);
// Whether the block is a hit, and the hit.
std::pair<bool, Hit> parseGrepBlock(std::string_view block, std::string_view term);
int parseSnippetLine(std::string_view header);
std::pair<std::string, int> extractGrepSnippet(const std::vector<std::string>& lines, int start,
                                               std::string_view term);
// The language names to send for a typed language (empty or one).
std::vector<std::string> normalizeGrepLang(std::string_view lang);

}  // namespace quarn::code
