// A tool argument's field, named and described by its operation's record
// (ops/ops.h), for the input records of the tools; and the arguments of a
// request's options (research/options.h), decoded by their records.
//
// Thread safety: builds values only; the records are constant.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/options.h"

namespace quarn::mcp {

// The field of member for the argument of p: the record's name and
// description (its holes filled from holes), left out when empty unless
// flags says otherwise.
template <class T, class M>
lib::json::FieldDef<T> argField(const ops::Param& p, M T::*member,
                                unsigned flags = lib::json::kOmitEmpty,
                                const ops::Holes& holes = {}) {
  return lib::json::Field(ops::Arg(p), member, flags, ops::ArgDoc(p, holes));
}

// The arguments a call gave for a request's options, by their records.
class OptionArgs {
 public:
  // The value of p as research::SetOptions asks for it: none when the call
  // left it out (an empty list too); an integer left out, or below 1, is
  // p's default, and one above the tool's bound (arg_max) is cut to it.
  std::optional<research::OptionValue> operator()(const ops::Param& p) const;

  // The argument of p as decoded (null: left out), and its setting.
  const research::OptionValue* Find(const ops::Param& p) const;
  void Set(const ops::Param& p, research::OptionValue v);

 private:
  std::vector<std::pair<const ops::Param*, research::OptionValue>> values_;
};

namespace detail {
template <class M, class T>
lib::json::FieldDef<T> optionField(const ops::Param& p, OptionArgs T::*args, unsigned flags,
                                   const ops::Holes& holes) {
  return lib::json::FieldFn<M, T>(
      ops::Arg(p),
      [&p, args](const T& rec) {
        const research::OptionValue* v = (rec.*args).Find(p);
        return v ? std::get<M>(*v) : M{};
      },
      [&p, args](T& rec, M m) { (rec.*args).Set(p, std::move(m)); }, flags, ops::ArgDoc(p, holes));
}
}  // namespace detail

// The field of the argument of p, an option of a request, kept in args:
// named, described and left out when empty as argField's.
template <class T>
lib::json::FieldDef<T> optionArg(const ops::Param& p, OptionArgs T::*args,
                                 unsigned flags = lib::json::kOmitEmpty,
                                 const ops::Holes& holes = {}) {
  switch (p.type) {
    case ops::Type::kBool:
      return detail::optionField<bool>(p, args, flags, holes);
    case ops::Type::kInt:
      return detail::optionField<int64_t>(p, args, flags, holes);
    case ops::Type::kStrings:
      return detail::optionField<std::vector<std::string>>(p, args, flags, holes);
    case ops::Type::kString:
      break;
  }
  return detail::optionField<std::string>(p, args, flags, holes);
}

}  // namespace quarn::mcp
