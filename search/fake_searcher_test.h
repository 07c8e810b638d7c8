// Scripted searchers for the selector tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "lib/base/format.h"
#include "search/search.h"

namespace quarn::search::testing {

// Answers with fixed results or fails with a fixed error, optionally after a
// delay that the context can cut short (then it fails with the context's
// error). Counts its calls.
class FakeSearcher : public Searcher {
 public:
  std::vector<Hit> results;
  Error err;
  Duration delay{0};
  mutable std::atomic<int> calls{0};
  mutable std::atomic<int> last_limit{-100};

  Result<std::vector<Hit>> Search(const Context& ctx, const std::string&,
                                  int limit) const override {
    ++calls;
    last_limit = limit;
    if (delay > Duration::zero()) {
      if (Error e = ctx.WaitFor(delay)) return Fail(e);
    }
    if (err) return Fail(err);
    return results;
  }
};

inline std::shared_ptr<FakeSearcher> Answering(std::vector<Hit> rs) {
  auto f = std::make_shared<FakeSearcher>();
  f->results = std::move(rs);
  return f;
}

inline std::shared_ptr<FakeSearcher> Failing(std::string msg, Duration delay = Duration::zero()) {
  auto f = std::make_shared<FakeSearcher>();
  f->err = lib::base::NewError(std::move(msg));
  f->delay = delay;
  return f;
}

inline Hit MakeHit(std::string url, std::string title = "t") {
  Hit r;
  r.url = std::move(url);
  r.title = std::move(title);
  return r;
}

}  // namespace quarn::search::testing
