// How an option's value reaches a research request: one row per option,
// binding its record (ops/ops.h) to the request's member it fills.
//
// A front end hands its values over as a function that is asked by the
// option's record (Given): the command line answers from the flag declared
// from the record, the MCP server from the argument decoded under the
// record's name. What stays with a front end is only how its input is
// given (a flag's default, an argument absent or zero, a bound that cuts);
// SetOptions copies every value into its member, an integer through
// ClampInt, so no front end names a member of the request.
//
// Thread safety: constant rows and a function that writes only the request
// it is handed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ops/ops.h"

namespace quarn::research {

// A value as a front end has it, of the option's type (ops::Type).
using OptionValue = std::variant<bool, int64_t, std::string, std::vector<std::string>>;

// The value a front end has for an option; none: the front end does not
// take the option, or leaves it to the request's own value.
using Given = std::function<std::optional<OptionValue>(const ops::Param&)>;

// The member of request Req an option fills.
template <class Req>
using OptionMember =
    std::variant<bool Req::*, int Req::*, int64_t Req::*, std::string Req::*,
                 std::vector<std::string> Req::*, std::optional<std::vector<std::string>> Req::*>;

template <class Req>
struct Option {
  const ops::Param* param;
  OptionMember<Req> member;
};

// v clamped to the range of int (flag and tool values are 64-bit).
int ClampInt(int64_t v);

// Sets the member of every option in options that given (called as a
// Given is, and read in place, not copied) has a value for.
template <class Req, class Values>
void SetOptions(Req& req, std::type_identity_t<std::span<const Option<Req>>> options,
                const Values& given) {
  static_assert(
      std::is_invocable_r_v<std::optional<OptionValue>, const Values&, const ops::Param&>);
  for (const Option<Req>& o : options) {
    std::optional<OptionValue> v = given(*o.param);
    if (!v) continue;
    std::visit(
        [&](auto member) {
          using M = std::remove_reference_t<decltype(req.*member)>;
          if constexpr (std::is_same_v<M, int>)
            req.*member = ClampInt(std::get<int64_t>(*v));
          else if constexpr (std::is_same_v<M, std::optional<std::vector<std::string>>>)
            req.*member = std::get<std::vector<std::string>>(std::move(*v));
          else
            req.*member = std::get<M>(std::move(*v));
        },
        o.member);
  }
}

}  // namespace quarn::research
