// API-key pools and the process-wide random source.

#include "search/keys.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <random>
#include <set>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::search {

namespace {

// Guards rng(). Both objects are function-local statics, so each is built on first use and callers
// do not depend on the initialisation order of other files.
std::mutex& rngMutex() {
  static std::mutex mu;
  return mu;
}

// Call this only with rngMutex() held, and keep the lock for as long as the reference is in use:
// each draw changes the engine's state.
std::mt19937_64& rng() {
  static std::mt19937_64 gen{std::random_device{}()};
  return gen;
}

}  // namespace

int ProcessRandIntN(int n) {
  // Returns before the distribution is built, because its upper bound n - 1 must not fall below 0.
  // A count of zero or less therefore also gives 0.
  if (n <= 1) return 0;
  std::lock_guard lock(rngMutex());
  std::uniform_int_distribution<int> dist(0, n - 1);
  return dist(rng());
}

std::vector<int> ProcessPerm(int n) {
  std::vector<int> p(n > 0 ? n : 0);
  std::iota(p.begin(), p.end(), 0);
  // Held for the whole shuffle, which draws from the engine many times.
  std::lock_guard lock(rngMutex());
  std::shuffle(p.begin(), p.end(), rng());
  return p;
}

// Repeats are compared after trimming, so " a " and "a" are one key. Comparison is exact, and
// upper and lower case differ.
keyPool::keyPool(const std::vector<std::string>& keys, RandIntN rand) : rand_(std::move(rand)) {
  std::set<std::string, std::less<>> seen;
  for (const auto& k : keys) {
    std::string t(lib::base::TrimSpace(k));
    if (t.empty() || seen.contains(t)) continue;
    // The copy goes into seen first, because the next statement moves t away.
    seen.insert(t);
    keys_.push_back(std::move(t));
  }
}

// The result is used as an index without a check, so an injected rand_ must stay within 0..n-1.
int keyPool::draw(int n) const {
  return rand_ ? rand_(n) : ProcessRandIntN(n);
}

std::string keyPool::pick() const {
  if (keys_.empty()) return "";
  return keys_[draw(static_cast<int>(keys_.size()))];
}

std::string keyPool::pickDifferent(const std::string& current) const {
  // With a single key this returns that key again, even when it equals current.
  if (keys_.size() < 2) return pick();
  auto it = std::find(keys_.begin(), keys_.end(), current);
  if (it == keys_.end()) return pick();
  int i = static_cast<int>(it - keys_.begin());
  // Draws among the other keys, then steps over current's place. With three keys and current at
  // index 1, the draw is 0 or 1: 0 stays 0 and 1 becomes 2, so both others are equally likely.
  int r = draw(static_cast<int>(keys_.size()) - 1);
  if (r >= i) ++r;
  return keys_[r];
}

std::string keyPool::keyLabel(const std::string& key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == key) return lib::base::Sprintf("key %d of %d", i + 1, keys_.size());
  return "without an API key";
}

void closeSearchResponse(lib::http::Response& resp) {
  if (!resp.body) return;
  (void)lib::http::ReadAtMost(*resp.body, 4096);
  resp.body->Close();
}

}  // namespace quarn::search

namespace quarn::search {

::quarn::lib::base::Result<KeyedResponse> sendWithKeyRetry(
    const keyPool& pool, std::initializer_list<int> retrySet,
    const std::function<::quarn::lib::base::Result<lib::http::Response>(const std::string& key)>&
        send) {
  // The initializer list's array outlives this call, so the span over it stays valid throughout.
  return sendWithKeyRetry(pool, std::span<const int>(retrySet.begin(), retrySet.size()), send);
}

::quarn::lib::base::Result<KeyedResponse> sendWithKeyRetry(
    const keyPool& pool, std::span<const int> retrySet,
    const std::function<::quarn::lib::base::Result<lib::http::Response>(const std::string& key)>&
        send) {
  std::string key = pool.pick();
  auto resp = send(key);
  if (!resp) return Fail(resp.error());
  bool retry = std::find(retrySet.begin(), retrySet.end(), resp->status_code) != retrySet.end();
  // The size check is what makes pickDifferent() return another key. With one key or none, the
  // refused answer goes back to the caller as it is.
  if (retry && pool.size() > 1) {
    // Must come before the second send, whose result overwrites resp.
    closeSearchResponse(*resp);
    key = pool.pickDifferent(key);
    resp = send(key);
    if (!resp) return Fail(resp.error());
  }
  // The second answer is returned whatever its status, and key names the one that was sent last.
  return KeyedResponse{std::move(*resp), std::move(key)};
}

}  // namespace quarn::search

namespace quarn::search {

// Consumes up to 4096 bytes of the body but leaves it open. If the plain read fails, excerpt stays
// empty and the message carries only the status.
Error excerptStatusError(std::string_view id, lib::http::Response& resp,
                         const httpx::Redactor& redact) {
  std::string excerpt;
  if (resp.body) {
    if (redact) {
      excerpt = redact.Excerpt(*resp.body, 4096);
    } else if (auto data = lib::http::ReadAtMost(*resp.body, 4096)) {
      excerpt = std::move(*data);
    }
  }
  std::string text(lib::base::TrimSpace(excerpt));
  if (text.empty()) return lib::base::Errorf("%s returned status %d", id, resp.status_code);
  return lib::base::Errorf("%s returned status %d: %s", id, resp.status_code, text);
}

}  // namespace quarn::search
