/*
 * Queues page writes under one mutex and lets writer threads hand them to the wrapped cache in
 * batches. A put goes through enqueue, which bounds the queue and starts the writers; work chooses
 * the moment, takeBatch removes the entries, and write passes them on with the lock released.
 * pending_keys_ covers a key from queueing until its write returns, while writing_ covers only the
 * time a writer holds it: readers wait on the first, writers skip on the second. One condition
 * variable serves all waiters, so a wakeup proves nothing and the condition is checked again.
 */
#include "cache/write_behind.h"

#include <algorithm>
#include <utility>

#include "lib/base/sync.h"

namespace quarn::cache {

using Clock = std::chrono::steady_clock;

struct WriteBehind::Pending {
  Cache::PageWrite write;
  size_t bytes = 0;
  Clock::time_point queued;
};

namespace {

size_t textBytes(const scrape::Page& p, const std::string& raw_html,
                 const std::vector<std::string>* links = nullptr) {
  size_t n = p.url.size() + p.fetched_url.size() + p.title.size() + p.markdown.size() +
             p.etag.size() + p.last_modified.size() + p.content_hash.size() + raw_html.size();
  if (links)
    for (const auto& l : *links) n += l.size();
  return n;
}

// Erases the entry at zero, because contains() on these maps is what tells whether a key is still
// busy.
void release(std::unordered_map<std::string, size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

}  // namespace

WriteBehind::WriteBehind(const scrape::PageCache& target, Limits limits)
    : target_(target), cache_(dynamic_cast<const Cache*>(&target)), limits_([&] {
        limits.writers = std::max<size_t>(limits.writers, 1);
        // A batch size above max_entries could never be reached, so it is cut down: max_entries 8
        // with the default batch of 64 gives batches of 8.
        limits.batch_entries = std::clamp<size_t>(limits.batch_entries, 1, limits.max_entries);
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

Cache::CrawlHit WriteBehind::GetCrawl(const std::string& key) const {
  waitForKey(key);
  if (cache_ != nullptr) return cache_->GetCrawl(key);
  Hit hit = target_.Get(key);
  return {std::move(hit.page), std::move(hit.source), {}, false};
}

void WriteBehind::PutCrawl(const std::string& key, const scrape::Page& page,
                           const std::string& source, const std::vector<std::string>& links) const {
  enqueue(Pending{{key, page, source, {}, false, links}, textBytes(page, {}, &links), {}});
}

void WriteBehind::Put(const std::string& key, const scrape::Page& page,
                      const std::string& source) const {
  enqueue(Pending{{key, page, source, {}, false}, textBytes(page, {}), {}});
}

void WriteBehind::PutRaw(const std::string& key, const scrape::Page& page,
                         const std::string& source, const std::string& raw_html) const {
  enqueue(Pending{{key, page, source, raw_html, true}, textBytes(page, raw_html), {}});
}

void WriteBehind::enqueue(Pending p) const {
  std::unique_lock lock(mu_);
  auto room = [&] {
    if (closed_) return true;
    if (queue_.empty()) return true;  // a page above the byte limit goes alone
    return queue_.size() < limits_.max_entries && bytes_ + p.bytes <= limits_.max_bytes;
  };
  if (!room()) {
    // Without this the caller could sit out the whole gathering time, as a full queue need not be
    // a full batch.
    ++hurry_;
    changed_.notify_all();
    changed_.wait(lock, room);
    --hurry_;
  }
  // Done under the lock, so two first writes cannot both start a set of writers. If no thread
  // starts, writers_ stays empty and the next write tries again.
  if (!closed_ && writers_.empty()) {
    for (size_t i = 0; i < limits_.writers; ++i) {
      auto t = lib::base::StartThread([this] { work(); });
      if (!t) break;  // the writers the system gave
      writers_.push_back(std::move(*t));
    }
  }
  // Closed, or no writer to be had: the page is written here and now.
  if (closed_ || writers_.empty()) {
    lock.unlock();
    std::vector<Pending> alone;
    alone.push_back(std::move(p));
    write(alone);
    return;
  }
  ++pending_keys_[p.write.key];
  bytes_ += p.bytes;
  p.queued = Clock::now();
  const bool was_empty = queue_.empty();
  queue_.push_back(std::move(p));
  // A writer needs waking only to start the gathering time of the first
  // queued page or to take a batch that is now full: with older pages
  // queued, a writer already waits for their time or is writing, and wakes
  // on its own. Waking both writers on every page cost the worker a context
  // switch a page.
  if (was_empty || queue_.size() >= limits_.batch_entries || bytes_ >= limits_.batch_bytes)
    changed_.notify_all();
}

void WriteBehind::waitForKey(const std::string& key) const {
  std::unique_lock lock(mu_);
  if (!pending_keys_.contains(key)) return;
  ++hurry_;
  changed_.notify_all();
  // Waits for the key's count to reach zero, so writes of the same key queued during the wait
  // prolong it.
  changed_.wait(lock, [&] { return !pending_keys_.contains(key); });
  --hurry_;
}

void WriteBehind::Flush() const {
  std::unique_lock lock(mu_);
  ++hurry_;
  changed_.notify_all();
  // An empty queue is not enough: takeBatch has already removed the pages being written, and
  // in_flight_ counts those. Writes that others queue meanwhile are waited for too.
  changed_.wait(lock, [&] { return queue_.empty() && in_flight_ == 0; });
  --hurry_;
}

void WriteBehind::Close() const {
  std::vector<std::thread> writers;
  {
    std::unique_lock lock(mu_);
    ++hurry_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return queue_.empty() && in_flight_ == 0; });
    --hurry_;
    closed_ = true;
    // The threads are joined after the lock is released, since a writer needs mu_ to see closed_
    // and return. A later Close finds writers_ empty and joins nothing.
    writers.swap(writers_);
    changed_.notify_all();
  }
  for (auto& t : writers) t.join();
}

std::vector<WriteBehind::Pending> WriteBehind::takeBatch() const {
  // Oldest first, skipping keys that a writer holds (this batch's included):
  // writes of one key stay in order.
  std::vector<Pending> batch;
  size_t bytes = 0;
  std::deque<Pending> left;
  while (!queue_.empty()) {
    Pending& p = queue_.front();
    // The first page is taken whatever its size, or an oversized one would block the queue. With
    // batch_bytes at 16 MiB, a 20 MiB page fills a batch and the next page stays queued.
    bool full = !batch.empty() &&
                (batch.size() >= limits_.batch_entries || bytes + p.bytes > limits_.batch_bytes);
    if (full) break;
    // With a=1, b=2, a=4 queued and no key being written, the batch is a=1, b=2, and a=4 waits for
    // a later one.
    if (writing_.contains(p.write.key)) {
      left.push_back(std::move(p));
    } else {
      ++writing_[p.write.key];
      bytes += p.bytes;
      bytes_ -= p.bytes;
      batch.push_back(std::move(p));
    }
    queue_.pop_front();
  }
  // Going from last to first puts the skipped entries back at the front in their old order, ahead
  // of newer pages.
  while (!left.empty()) {
    queue_.push_front(std::move(left.back()));
    left.pop_back();
  }
  return batch;
}

void WriteBehind::write(std::vector<Pending>& batch) const {
  if (cache_ != nullptr) {
    std::vector<Cache::PageWrite> writes;
    writes.reserve(batch.size());
    for (Pending& p : batch) writes.push_back(std::move(p.write));
    cache_->PutAll(writes);
    // work() releases the counts by key after the write, so the keys must return to the batch; the
    // rest stays moved out.
    for (size_t i = 0; i < batch.size(); ++i) batch[i].write.key = std::move(writes[i].key);
    return;
  }
  for (const Pending& p : batch) {
    const Cache::PageWrite& w = p.write;
    if (w.links)
      target_.Put(w.key, w.page, w.source);  // only a Cache keeps links
    else if (w.raw)
      target_.PutRaw(w.key, w.page, w.source, w.raw_html);
    else
      target_.Put(w.key, w.page, w.source);
  }
}

void WriteBehind::work() const {
  std::unique_lock lock(mu_);
  for (;;) {
    std::vector<Pending> batch;
    for (;;) {
      if (queue_.empty()) {
        if (closed_) return;
        changed_.wait(lock);
        continue;
      }
      const auto due = queue_.front().queued + limits_.gather;
      bool now = closed_ || hurry_ > 0 || queue_.size() >= limits_.batch_entries ||
                 bytes_ >= limits_.batch_bytes || Clock::now() >= due;
      if (!now) {
        changed_.wait_until(lock, due);
        continue;
      }
      batch = takeBatch();
      if (!batch.empty()) break;
      changed_.wait(lock);  // every queued key is being written: wait for a writer
    }
    // Raised under the same lock that emptied the queue, so Flush cannot see the batch in neither
    // place.
    in_flight_ += batch.size();
    changed_.notify_all();  // room for a waiting Put
    lock.unlock();
    write(batch);
    lock.lock();
    for (const Pending& p : batch) {
      // Only after the write has returned may readers of the key go on and another writer take its
      // next write.
      release(writing_, p.write.key);
      release(pending_keys_, p.write.key);
    }
    in_flight_ -= batch.size();
    changed_.notify_all();
  }
}

}  // namespace quarn::cache
