#include "lib/html/node_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>

namespace quarn::lib::html {

// In front of every block from malloc, so that Abandon finds them.
struct alignas(16) NodeMemory::Loose {
  Loose* prev = nullptr;
  Loose* next = nullptr;
};

namespace {
constexpr uint32_t kHeader = 64;
static_assert(kHeader % 16 == 0);

// Regions of memories that are gone, still mapped with the pages they
// touched, for the next memories: a process that extracts page after page
// (a scrape, a server) then maps and faults in no new pages for each page,
// as with any allocator's own free memory. At most kCachedRegions: a
// scrape worker holds two memories at once (the page parsed for the shell
// check and the extraction's), so eight workers keep sixteen in use.
constexpr size_t kCachedRegions = 32;

struct RegionCache {
  std::mutex mu;
  std::vector<void*> regions;
};

RegionCache& Cached() {
  static RegionCache cache;
  return cache;
}

void* TakeCachedRegion() {
  RegionCache& c = Cached();
  std::lock_guard lock(c.mu);
  if (c.regions.empty()) return nullptr;
  void* r = c.regions.back();
  c.regions.pop_back();
  return r;
}
}  // namespace

NodeMemory::~NodeMemory() {
  Abandon();
  RegionCache& c = Cached();
  std::lock_guard lock(c.mu);
  for (void* r : regions_) {
    if (c.regions.size() < kCachedRegions)
      c.regions.push_back(r);
    else
      munmap(r, kRegion);
  }
}

namespace {
// The free and spare slabs are heaps with the lowest address on top: the
// slabs in use gather at the bottom of the regions and the free ones above
// them, in long runs that Trim gives back with few calls.
void PushSlab(std::vector<void*>& heap, void* slab) {
  heap.push_back(slab);
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

void* PopLowestSlab(std::vector<void*>& heap) {
  std::pop_heap(heap.begin(), heap.end(), std::greater<>());
  void* s = heap.back();
  heap.pop_back();
  return s;
}
}  // namespace

char* NodeMemory::MapSlab() {
  if (!free_.empty()) return static_cast<char*>(PopLowestSlab(free_));
  char* mem;
  if (!spare_.empty()) {
    mem = static_cast<char*>(PopLowestSlab(spare_));
  } else {
    if (carve_ == carve_end_) {
      auto aligned = reinterpret_cast<uintptr_t>(TakeCachedRegion());
      if (!aligned) {
        // Mapped twice as large and trimmed, so that the region is aligned
        // to its size and a block's region is found by masking its address.
        void* p = mmap(nullptr, 2 * kRegion, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) std::abort();
        auto start = reinterpret_cast<uintptr_t>(p);
        aligned = (start + kRegion - 1) & ~(kRegion - 1);
        if (aligned > start) munmap(p, aligned - start);
        if (uintptr_t end = start + 2 * kRegion; end > aligned + kRegion)
          munmap(reinterpret_cast<void*>(aligned + kRegion), end - aligned - kRegion);
      }
      regions_.push_back(reinterpret_cast<void*>(aligned));
      region_bases_.insert(aligned);
      carve_ = reinterpret_cast<char*>(aligned);
      carve_end_ = carve_ + kRegion;
    }
    mem = carve_;
    carve_ += kSlab;
  }
#ifdef MADV_POPULATE_WRITE
  // Once the memory is large, one call maps a new slab's pages instead of
  // a fault for each (faults are costly on virtual machines); a small one
  // maps only the pages it touches, so that the first slab of each size
  // class costs a page, not the whole slab. A kernel without the call
  // faults them in.
  if (resident_ >= kPopulateFrom) (void)madvise(mem, kSlab, MADV_POPULATE_WRITE);  // advice only
#endif
  ++resident_;
  return mem;
}

void* NodeMemory::TakeSlab() {
  if constexpr (!kOwnSlabs) {
    void* p = std::aligned_alloc(16, kSlab);
    if (!p) std::abort();
    return p;
  }
  return MapSlab();
}

void NodeMemory::ReturnSlab(void* slab) {
  if constexpr (!kOwnSlabs) {
    std::free(slab);
    return;
  }
  PushSlab(free_, slab);
}

void NodeMemory::Trim() {
  if (free_.empty()) return;
  // Each call flushes the page tables of every thread, so neighbouring
  // slabs go back in one.
  std::sort(free_.begin(), free_.end());
  for (size_t i = 0; i < free_.size();) {
    size_t j = i + 1;
    while (j < free_.size() &&
           static_cast<char*>(free_[j]) == static_cast<char*>(free_[j - 1]) + kSlab)
      ++j;
    (void)madvise(free_[i], (j - i) * kSlab, MADV_DONTNEED);  // advice: the pages stay valid
    i = j;
  }
  resident_ -= free_.size();
  for (void* slab : free_) PushSlab(spare_, slab);
  free_.clear();
}

void NodeMemory::Link(Slab* s) {
  s->listed = true;
  s->prev = nullptr;
  s->next = partial_[s->cls];
  if (s->next) s->next->prev = s;
  partial_[s->cls] = s;
}

void NodeMemory::Unlink(Slab* s) {
  if (s->prev)
    s->prev->next = s->next;
  else
    partial_[s->cls] = s->next;
  if (s->next) s->next->prev = s->prev;
  s->prev = s->next = nullptr;
  s->listed = false;
}

NodeMemory::Slab* NodeMemory::NewSlab(unsigned cls) {
  static_assert(sizeof(Slab) <= kHeader);
  auto* s = new (MapSlab()) Slab();
  s->cls = uint16_t(cls);
  s->bump = kHeader;
  Link(s);
  s->held_next = held_;
  if (held_) held_->held_prev = s;
  held_ = s;
  return s;
}

// The parser is done with s: it is free for documents.
void NodeMemory::Release(Slab* s) {
  if (s->listed) Unlink(s);
  if (s->held_prev)
    s->held_prev->held_next = s->held_next;
  else
    held_ = s->held_next;
  if (s->held_next) s->held_next->held_prev = s->held_prev;
  PushSlab(free_, s);
}

NodeMemory::Slab* NodeMemory::SlabOf(void* ptr) const {
  auto at = reinterpret_cast<uintptr_t>(ptr);
  if (!region_bases_.contains(at & ~(kRegion - 1))) return nullptr;
  return reinterpret_cast<Slab*>(at & ~(kSlab - 1));
}

void* NodeMemory::AllocateSlow(size_t size) {
  if (!kOwnSlabs || size > kMaxSmall) {
    auto* l = static_cast<Loose*>(std::malloc(sizeof(Loose) + size));
    if (!l) std::abort();
    new (l) Loose{nullptr, loose_};
    if (loose_) loose_->prev = l;
    loose_ = l;
    return l + 1;
  }
  unsigned cls = size == 0 ? 1 : unsigned((size + kGrain - 1) / kGrain);
  size_t bytes = cls * kGrain;
  Slab* s = partial_[cls];
  if (!s) s = NewSlab(cls);
  void* p;
  if (s->free) {
    p = s->free;
    s->free = *static_cast<void**>(p);
  } else {
    p = reinterpret_cast<char*>(s) + s->bump;
    s->bump += uint32_t(bytes);
  }
  ++s->live;
  if (!s->free && s->bump + bytes > kSlab) Unlink(s);  // full
  return p;
}

void NodeMemory::FreeSlow(void* ptr) {
  if (!ptr) return;
  Slab* s = kOwnSlabs ? SlabOf(ptr) : nullptr;
  if (s) {
    last_region_ = reinterpret_cast<uintptr_t>(ptr) & ~(kRegion - 1);
    FreeInSlab(s, ptr);
    return;
  }
  Loose* l = static_cast<Loose*>(ptr) - 1;
  if (l->prev)
    l->prev->next = l->next;
  else
    loose_ = l->next;
  if (l->next) l->next->prev = l->prev;
  std::free(l);
}

void NodeMemory::Settle(Slab* s) {
  if (!s->listed) Link(s);
  if (s->live == 0 && converting_) Release(s);
}

void NodeMemory::EndConversion() {
  converting_ = false;
  // Slabs that gumbo emptied and never used again are free too.
  for (Slab*& head : partial_) {
    for (Slab* s = head; s;) {
      Slab* next = s->next;
      if (s->live == 0) Release(s);
      s = next;
    }
  }
}

void NodeMemory::Abandon() {
  converting_ = false;
  while (held_) Release(held_);
  while (loose_) {
    Loose* next = loose_->next;
    std::free(loose_);
    loose_ = next;
  }
}

}  // namespace quarn::lib::html
