// A page cache that commits its writes in the background.
//
// WriteBehind wraps another PageCache. Put, PutRaw and PutCrawl copy the
// page into a
// queue and return at once; writer threads (started on the first write)
// hand the queued pages to the wrapped cache, so a caller's next fetch and
// extraction overlap the commit of its last pages. A writer gathers pages
// before it starts: it takes what is queued once a batch is full, once the
// oldest page has waited the gathering time, or at once when a caller waits
// (Flush, Close, a read of a queued key, a Put waiting for room). A batch
// for a Cache goes in one PutAll (one commit for the lot); any other wrapped
// cache gets one Put or PutRaw per page. Flush returns once every
// write queued before it has returned from the wrapped cache, that is, is
// committed or dropped there; Close flushes and stops the writers. Pages of
// one key are written in the order they were put; a Get, GetRaw or GetCrawl
// of a key that still has a queued write waits for that write first, so a
// reader sees what was put before it. Crawl entries (a page with its links)
// keep their links only in a Cache; another wrapped cache gets them as Put. The queue is bounded
// (entries and bytes): a Put that finds it full waits for room.
//
// Thread safety: every method may be called from any thread. The wrapped
// cache must outlive the WriteBehind and accept calls from its writer
// threads. The destructor closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cache/cache.h"
#include "scrape/page_cache.h"

namespace quarn::cache {

class WriteBehind final : public scrape::PageCache {
 public:
  struct Limits {
    size_t writers = 2;                   // two let one commit while the next gathers
    size_t max_entries = 256;             // queued writes at most
    size_t max_bytes = size_t{64} << 20;  // of queued text; one larger page still goes alone
    // A full batch: a writer starts at once when this much is queued.
    size_t batch_entries = 64;
    size_t batch_bytes = size_t{16} << 20;
    // The longest a queued page waits for others to share its commit.
    std::chrono::milliseconds gather{200};
  };

  explicit WriteBehind(const scrape::PageCache& target) : WriteBehind(target, Limits{}) {}
  WriteBehind(const scrape::PageCache& target, Limits limits);
  ~WriteBehind() override;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  Hit Get(const std::string& key) const override;
  RawHit GetRaw(const std::string& key) const override;
  void Put(const std::string& key, const scrape::Page& page,
           const std::string& source) const override;
  void PutRaw(const std::string& key, const scrape::Page& page, const std::string& source,
              const std::string& raw_html) const override;
  // Cache's crawl entries, through the same queue.
  Cache::CrawlHit GetCrawl(const std::string& key) const;
  void PutCrawl(const std::string& key, const scrape::Page& page, const std::string& source,
                const std::vector<std::string>& links) const;

  // The wrapped cache's, over the writes it has done so far.
  Error StoreFailure() const override { return target_.StoreFailure(); }

  void Flush() const;
  // Later writes go straight to the wrapped cache.
  void Close() const;

 private:
  struct Pending;
  void enqueue(Pending p) const;
  void waitForKey(const std::string& key) const;
  void work() const;
  // Moves the writes a writer may take now (a batch at most) out of the
  // queue; the caller holds mu_.
  std::vector<Pending> takeBatch() const;
  void write(std::vector<Pending>& batch) const;

  const scrape::PageCache& target_;
  const Cache* const cache_;  // the target when it is a Cache: batches go in one PutAll
  const Limits limits_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable std::deque<Pending> queue_;
  // Keys with a write queued or being written, and how many.
  mutable std::unordered_map<std::string, size_t> pending_keys_;
  // Keys a writer is writing now.
  mutable std::unordered_map<std::string, size_t> writing_;
  mutable size_t bytes_ = 0;
  mutable size_t in_flight_ = 0;
  // Callers waiting for writes to finish or for room: writers stop gathering.
  mutable size_t hurry_ = 0;
  mutable bool closed_ = false;
  mutable std::vector<std::thread> writers_;
};

}  // namespace quarn::cache
