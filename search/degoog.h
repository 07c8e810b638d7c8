// The degoog backend: a degoog instance at `degoog_url`, read through its
// JSON search interface. Per-origin headers reach the instance and their
// values are hidden in every error and probe detail. A Degoog never changes
// and may serve concurrent searches.
#pragma once

#include "httpx/redact.h"
#include "search/search.h"

namespace quarn::search {

class Degoog : public Searcher {
 public:
  Degoog(std::string address, lib::http::ClientPtr client, httpx::Redactor redact);
  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query, int limit) const;

  std::string base_url_;  // trimmed, without trailing "/"
  lib::http::ClientPtr client_;
  httpx::Redactor redact_;
};

health::Verdict probeDegoog(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view address, const std::vector<std::string>& headerNames);

}  // namespace quarn::search
