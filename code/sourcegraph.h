// The Sourcegraph code-search backend: an instance's streaming search (by
// default the public instance, or the one `sourcegraph_url` names).
//
// One GET per search; the answer is an event stream of typed events, read
// line by line until enough content matches have arrived. Per-origin
// headers reach a private instance and their values are hidden in every
// error. A stream that breaks after some matches returns them inside the
// error (PartialResults). A Sourcegraph never changes and may serve
// concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "code/code.h"
#include "httpx/redact.h"

namespace quarn::code {

class Sourcegraph : public Searcher {
 public:
  Sourcegraph(std::string baseURL, lib::http::ClientPtr client, httpx::Redactor redact);
  Result<std::vector<Hit>> Search(const Context& ctx, const Query& q) const override;

  static std::string buildQuery(const std::string& term, const std::string& lang,
                                const std::string& repo);

 private:
  std::string base_url_;
  lib::http::ClientPtr client_;
  httpx::Redactor redact_;
};

std::shared_ptr<Sourcegraph> NewSourcegraph(std::string baseURL,
                                            const lib::http::ClientPtr& client);

// "(^|/)" + the repository with regular-expression metacharacters escaped + "$".
std::string sourcegraphRepoPattern(const std::string& repo);

}  // namespace quarn::code
