// The Context7 documentation client.
//
// Plain search resolves the query to the best library and returns that
// library's snippets for the same query; the library operations resolve
// names and fetch one library's documentation. The key is sent as a Bearer
// token and never appears in messages. A Context7 value never changes and
// may serve concurrent calls.
#pragma once

#include <string>

#include "docs/docs.h"

namespace quarn::docs {

// Context7's interface, without a trailing "/".
inline constexpr std::string_view kContext7Base = "https://context7.com";

class Context7 : public Searcher, public LibraryResolver {
 public:
  Context7(std::string apiKey, lib::http::ClientPtr client,
           std::string base = std::string(kContext7Base));

  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;
  Result<std::vector<Hit>> GetDocs(const Context& ctx, const std::string& libraryID,
                                   const std::string& query, int tokens) const override;
  Result<std::vector<LibraryMatch>> ResolveLibrary(const Context& ctx, const std::string& query,
                                                   int limit) const override;

 private:
  std::string api_key_;
  lib::http::ClientPtr client_;
  std::string base_;
};

// A Context7 on the service's address and client.
std::shared_ptr<Context7> NewContext7(std::string apiKey, const lib::http::ClientPtr& client);

health::Verdict ProbeContext7(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view base, std::string_view apiKey);

}  // namespace quarn::docs
