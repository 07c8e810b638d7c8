#include "cache/write_behind.h"

#include <algorithm>
#include <utility>

namespace quarn::cache {

struct WriteBehind::Pending {
  std::string key;
  scrape::Page page;
  std::string source;
  std::string raw_html;
  bool raw = false;
  size_t bytes = 0;
};

namespace {

size_t textBytes(const scrape::Page& p, const std::string& raw_html) {
  return p.url.size() + p.fetched_url.size() + p.title.size() + p.markdown.size() + p.etag.size() +
         p.last_modified.size() + p.content_hash.size() + raw_html.size();
}

void release(std::unordered_map<std::string, size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

WriteBehind::WriteBehind(const scrape::PageCache& target, Limits limits)
    : target_(target), limits_([&] {
        limits.writers = std::max<size_t>(limits.writers, 1);
        return limits;
      }()) {}

WriteBehind::~WriteBehind() {
  Close();
}

scrape::PageCache::Hit WriteBehind::Get(const std::string& key) const {
  waitForKey(key);
  return target_.Get(key);
}

scrape::PageCache::RawHit WriteBehind::GetRaw(const std::string& key) const {
  waitForKey(key);
  return target_.GetRaw(key);
}

void WriteBehind::Put(const std::string& key, const scrape::Page& page,
                      const std::string& source) const {
  enqueue(Pending{key, page, source, {}, false, textBytes(page, {})});
}

void WriteBehind::PutRaw(const std::string& key, const scrape::Page& page,
                         const std::string& source, const std::string& raw_html) const {
  enqueue(Pending{key, page, source, raw_html, true, textBytes(page, raw_html)});
}

void WriteBehind::enqueue(Pending p) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] {
    if (closed_) return true;
    if (queue_.empty()) return true;  // a page above the byte limit goes alone
    return queue_.size() < limits_.max_entries && bytes_ + p.bytes <= limits_.max_bytes;
  });
  if (closed_) {
    lock.unlock();
    if (p.raw)
      target_.PutRaw(p.key, p.page, p.source, p.raw_html);
    else
      target_.Put(p.key, p.page, p.source);
    return;
  }
  if (writers_.empty())
    for (size_t i = 0; i < limits_.writers; ++i) writers_.emplace_back([this] { work(); });
  ++pending_keys_[p.key];
  bytes_ += p.bytes;
  queue_.push_back(std::move(p));
  changed_.notify_all();
}

void WriteBehind::waitForKey(const std::string& key) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !pending_keys_.contains(key); });
}

void WriteBehind::Flush() const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return queue_.empty() && in_flight_ == 0; });
}

void WriteBehind::Close() const {
  std::vector<std::thread> writers;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return queue_.empty() && in_flight_ == 0; });
    closed_ = true;
    writers.swap(writers_);
    changed_.notify_all();
  }
  for (auto& t : writers) t.join();
}

void WriteBehind::work() const {
  std::unique_lock lock(mu_);
  for (;;) {
    // The oldest write whose key no other writer holds: writes of one key
    // stay in order.
    auto next = queue_.end();
    changed_.wait(lock, [&] {
      next = std::find_if(queue_.begin(), queue_.end(),
                          [&](const Pending& p) { return !writing_.contains(p.key); });
      return next != queue_.end() || (closed_ && queue_.empty());
    });
    if (next == queue_.end()) return;
    Pending p = std::move(*next);
    queue_.erase(next);
    bytes_ -= p.bytes;
    ++in_flight_;
    ++writing_[p.key];
    changed_.notify_all();  // room for a waiting Put
    lock.unlock();
    if (p.raw)
      target_.PutRaw(p.key, p.page, p.source, p.raw_html);
    else
      target_.Put(p.key, p.page, p.source);
    lock.lock();
    release(writing_, p.key);
    release(pending_keys_, p.key);
    --in_flight_;
    changed_.notify_all();
  }
}

}  // namespace quarn::cache
