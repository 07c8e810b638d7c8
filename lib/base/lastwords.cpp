/*
 * Keeps the pending functions in a list under rising ids. Add appends under the mutex, destroying
 * or overwriting a Registration erases its id, and Say empties the list before running it, so a
 * second Say finds nothing.
 */
#include "lib/base/lastwords.h"

#include <algorithm>

namespace quarn::lib::base {

LastWords::Registration& LastWords::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    if (auto owner = owner_.lock()) owner->remove(id_);
    // The move leaves o.owner_ empty, so destroying o later removes nothing.
    owner_ = std::move(o.owner_);
    id_ = o.id_;
  }
  return *this;
}

LastWords::Registration::~Registration() {
  if (auto owner = owner_.lock()) owner->remove(id_);
}

LastWords::Registration LastWords::Add(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mu_);
  uint64_t id = next_++;
  fns_.emplace_back(id, std::move(fn));
  return Registration(weak_from_this(), id);
}

void LastWords::Say() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::pair<uint64_t, std::function<void()>>> fns;
  fns.swap(fns_);
  for (auto& [id, fn] : fns) fn();
}

void LastWords::remove(uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  std::erase_if(fns_, [id](const auto& p) { return p.first == id; });
}

}  // namespace quarn::lib::base
