// The flags of a request's options (research/options.h), declared from
// their records, and the values they hold when the action runs.
//
// Thread safety: declared once on the thread that builds the tree; read on
// the thread that runs the command.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "cmd/command.h"
#include "lib/cli/flags.h"
#include "research/options.h"

namespace quarn::cmd {

class OptionFlags {
 public:
  // Declares the flag of every option in options that has one (its holes
  // filled from holes).
  template <class Options>
  void Declare(lib::cli::FlagSet& f, const Options& options, const ops::Holes& holes = {}) {
    for (const auto& o : options)
      if (!o.param->flag.empty()) flags_.emplace_back(o.param, &declareFlag(f, *o.param, holes));
  }

  // The value of p's flag, as research::SetOptions asks for it: none for an
  // option with no flag here, and for a list taking a bare value that was
  // not given (its commas split the list).
  std::optional<research::OptionValue> operator()(const ops::Param& p) const;

  // The flag declared for p; p must have one.
  const lib::cli::Flag& flag(const ops::Param& p) const;

 private:
  std::vector<std::pair<const ops::Param*, const lib::cli::Flag*>> flags_;
};

}  // namespace quarn::cmd
