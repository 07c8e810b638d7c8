#include "lib/base/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace quarn::lib::base {

namespace {

constexpr size_t kHugePage = 2 << 20;
constexpr size_t kPage = 4096;
// glibc keeps a 16-byte header before a block it maps on its own and maps
// the block with its header rounded up to pages: a request of this much
// less than a multiple of kHugePage maps exactly that multiple, a length the
// system places on a kHugePage boundary.
constexpr size_t kMappedOverhead = 32;

// Asks for huge pages over the regions of the buffer at p that n bytes
// fill, when p sits at the start of a region (the allocator's header in the
// page before it); false when it does not. A region the bytes fill by half
// or more counts, so at most half a huge page is backed and never used.
// The first region, whose first page the allocator's header has touched
// already, keeps ordinary pages: making it one huge page now
// (MADV_COLLAPSE) waits for every CPU to drain its page lists and clears a
// fresh huge page on the spot: 1 to 9 ms a call on average, up to 14 ms,
// on a machine at load 9, against about 1 ms for the faults of its 512
// pages (bench/scrape/README.md).
bool adviseHugePages(const char* p, size_t n) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t offset = at & (kHugePage - 1);
  if (offset >= kPage) return false;  // not a block of its own mapping
  const uintptr_t start = at - offset;
  const size_t end = offset + n;
  const size_t regions = end / kHugePage + (end % kHugePage >= kHugePage / 2 ? 1 : 0);
  if (regions == 0) return true;
  void* region = reinterpret_cast<void*>(start);
  // A refusal (no huge pages here) leaves ordinary pages, which hold the
  // same bytes.
  (void)::madvise(region, regions * kHugePage, MADV_HUGEPAGE);
  return true;
}

}  // namespace

void KeepHeapWarm() {
#if !defined(__SANITIZE_ADDRESS__)
  // Fixing one threshold turns off the allocator's own raising of both, so
  // the mapping threshold is set too. mallopt returns 0 when it refuses a
  // value; the defaults then stay, which only costs time.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBuffer));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(kWarmHeap));
#endif
}

void ReleaseFreeHeap() {
#if !defined(__SANITIZE_ADDRESS__)
  (void)malloc_trim(0);  // 1 when memory went back, 0 when there was none to give
#endif
}

void ReserveLarge(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
#if defined(__SANITIZE_ADDRESS__)
  s.reserve(n);
#else
  if (n < kLargeBuffer || n > s.max_size() - kHugePage) {
    s.reserve(n);
    return;
  }
  // A fresh string takes exactly the room asked for (reserve on a string
  // with room would at least double it, which misses the mapping's size).
  const size_t mapped = (n + 1 + kMappedOverhead + kHugePage - 1) / kHugePage * kHugePage;
  std::string room;
  room.reserve(mapped - kMappedOverhead - 1);
  if (!adviseHugePages(room.data(), n)) {
    // The allocator served it from its heap (it does once it has seen
    // large blocks come and go): the room past n would only be held, so
    // take exactly what was asked for.
    std::string().swap(room);  // gives the block back first
    room.reserve(n);
  }
  room.append(s);
  s.swap(room);
#endif
}

}  // namespace quarn::lib::base
