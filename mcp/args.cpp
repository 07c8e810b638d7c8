/*
 * Holds decoded option arguments in a list keyed by each record's address, one entry per record,
 * and turns them into the values a request is set with.
 */
#include "mcp/args.h"

#include <algorithm>

namespace quarn::mcp {

const research::OptionValue* OptionArgs::Find(const ops::Param& p) const {
  for (const auto& [param, v] : values_)
    if (param == &p) return &v;
  return nullptr;
}

void OptionArgs::Set(const ops::Param& p, research::OptionValue v) {
  for (auto& [param, old] : values_)
    if (param == &p) {
      old = std::move(v);
      return;
    }
  values_.emplace_back(&p, std::move(v));
}

std::optional<research::OptionValue> OptionArgs::operator()(const ops::Param& p) const {
  const research::OptionValue* v = Find(p);
  if (p.type == ops::Type::kInt) {
    const int64_t n = v ? std::get<int64_t>(*v) : 0;
    // For crawl's max_pages (default 30, bound 100), a missing argument or -3 gives 30, and 500
    // gives 100.
    if (n < 1) return p.def;
    return p.arg_max > 0 ? std::min(n, p.arg_max) : n;
  }
  if (!v) return std::nullopt;
  if (const auto* list = std::get_if<std::vector<std::string>>(v); list && list->empty())
    return std::nullopt;
  return *v;
}

}  // namespace quarn::mcp
