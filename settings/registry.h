// Registry<Row>: the fixed, ordered table of backend rows that the search,
// code and documentation packages each keep, and what they all ask of it.
//
// A Row is a plain value with at least `id`, `name`, `hidden`, `setup`,
// `usable`, `make` and `settings`. The table is filled once, in its fixed
// order, and never changes; hidden rows are found by Lookup but left out of
// every list shown to users. BuildRow and RowRequired are the two questions
// every row answers the same way; Check and Build are the registry's front
// that each package offers as its CheckBackend and NewFromConfig.
//
// Thread safety: a Registry is read-only after construction; every member
// may be called from any thread.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace quarn::settings {

using lib::base::Error;

// unknown wrapped as `<unknown> "name" (available: a, b)`.
inline Error UnknownBackend(const Error& unknown, std::string_view name,
                            const std::vector<std::string>& available) {
  return lib::base::Errorf("%w %q (available: %s)", unknown, name,
                           lib::base::Join(available, ", "));
}

template <class Row>
class Registry {
 public:
  explicit Registry(std::vector<Row> rows) : rows_(std::move(rows)) {}

  // Every row in order, hidden ones too.
  const std::vector<Row>& Rows() const { return rows_; }
  // The row whose ID equals id exactly (hidden rows too); null when none.
  const Row* Lookup(std::string_view id) const {
    for (const auto& r : rows_)
      if (r.id == id) return &r;
    return nullptr;
  }
  // The IDs of the visible rows in order.
  std::vector<std::string> IDs() const {
    std::vector<std::string> out;
    for (const auto& r : rows_)
      if (!r.hidden) out.push_back(r.id);
    return out;
  }
  // The display names of the visible rows in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& r : rows_)
      if (!r.hidden) out.push_back(r.name);
    return out;
  }
  // No error when a row has ID id; else UnknownBackend over the visible IDs.
  Error Check(std::string_view id, const Error& unknown) const {
    if (Lookup(id)) return {};
    return UnknownBackend(unknown, id, IDs());
  }
  // The row's Build for id (hidden rows too), or Check's error.
  template <class... Args>
  auto Build(const Config& c, std::string_view id, const Error& unknown, const Args&... args) const
      -> decltype(std::declval<const Row&>().Build(c, args...)) {
    if (const Row* r = Lookup(id)) return r->Build(c, args...);
    return lib::base::Fail(Check(id, unknown));
  }

 private:
  std::vector<Row> rows_;
};

// The row's make when usable holds; otherwise a plain error whose text is
// setup.
template <class Row, class... Args>
auto BuildRow(const Row& row, const Config& c, const Args&... args)
    -> decltype(row.make(c, args...)) {
  if (row.usable && row.usable(c) && row.make) return row.make(c, args...);
  return lib::base::Fail(lib::base::NewError(row.setup));
}

// Whether the doctor must check the row: the selected backend names it, or
// one of its settings counts as configured.
template <class Row>
bool RowRequired(const Row& row, const Config& c, std::string_view selected) {
  return selected == row.id || std::any_of(row.settings.begin(), row.settings.end(),
                                           [&](const auto& s) { return s.Configured(c); });
}

}  // namespace quarn::settings
