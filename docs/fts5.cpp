// The placeholder of the planned local full-text documentation backend.

#include "docs/docs.h"

namespace quarn::docs {

Result<std::vector<Hit>> FTS5Local::Search(const Context&, const std::string&, int) const {
  return Fail(lib::base::NewError("local fts5 backend not yet implemented"));
}

SearcherPtr NewFTS5Local() {
  return std::make_shared<FTS5Local>();
}

}  // namespace quarn::docs
