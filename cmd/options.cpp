/*
 * Finds a declared flag by the address of its ops::Param and returns its value in the form the
 * option's type calls for.
 */
#include "cmd/options.h"

#include <cstdlib>

#include "lib/base/strings.h"

namespace quarn::cmd {

const lib::cli::Flag& OptionFlags::flag(const ops::Param& p) const {
  for (const auto& [param, f] : flags_)
    if (param == &p) return *f;
  std::abort();  // a programming error: the option was never declared
}

std::optional<research::OptionValue> OptionFlags::operator()(const ops::Param& p) const {
  for (const auto& [param, f] : flags_) {
    if (param != &p) continue;
    switch (p.type) {
      case ops::Type::kBool:
        return f->b;
      case ops::Type::kInt:
        return f->i;
      case ops::Type::kString:
        return f->s;
      case ops::Type::kStrings:
        // A list that takes a bare value is held as one string: not given it yields none, and
        // "a,b" yields a and b.
        if (p.bare.empty()) return f->list;
        if (!f->changed) return std::nullopt;
        return lib::base::Split(f->s, ",");
    }
  }
  return std::nullopt;
}

}  // namespace quarn::cmd
