// A tool argument's field, named and described by its operation's record
// (ops/ops.h), for the input records of the tools.
//
// Thread safety: builds values only; the records are constant.
#pragma once

#include "lib/json/json.h"
#include "ops/ops.h"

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

}  // namespace quarn::mcp
