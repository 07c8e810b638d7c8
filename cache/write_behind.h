// A page cache that commits its writes in the background.
//
// WriteBehind wraps another PageCache. Put and PutRaw copy the page into a
// queue and return at once; writer threads (started on the first write)
// hand each queued page to the wrapped cache, so a caller's next fetch and
// extraction overlap the commit of its last page. Flush returns once every
// write queued before it has returned from the wrapped cache, that is, is
// committed or dropped there; Close flushes and stops the writers. Pages of
// one key are written in the order they were put; a Get or GetRaw of a key
// that still has a queued write waits for that write first, so a reader
// sees what was put before it. The queue is bounded (entries and bytes): a
// Put that finds it full waits for room.
//
// Thread safety: every method may be called from any thread. The wrapped
// cache must outlive the WriteBehind and accept calls from its writer
// threads. The destructor closes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scrape/page_cache.h"

namespace quarn::cache {

class WriteBehind final : public scrape::PageCache {
 public:
  struct Limits {
    size_t writers = 2;                   // two let one commit while the next gathers
    size_t max_entries = 256;             // queued writes at most
    size_t max_bytes = size_t{64} << 20;  // of queued text; one larger page still goes alone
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

  void Flush() const;
  // Later writes go straight to the wrapped cache.
  void Close() const;

 private:
  struct Pending;
  void enqueue(Pending p) const;
  void waitForKey(const std::string& key) const;
  void work() const;

  const scrape::PageCache& target_;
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
  mutable bool closed_ = false;
  mutable std::vector<std::thread> writers_;
};

}  // namespace quarn::cache
