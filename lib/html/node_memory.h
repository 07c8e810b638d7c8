// The memory behind documents and the parser (internal to lib/html).
//
// Gumbo builds its whole tree before we convert it, and the conversion frees
// each gumbo node once its copy is made. Freed into the process heap, those
// small blocks end up scattered between the copy's own allocations and are
// seldom reused, so a page's resident memory would hold both trees. A
// NodeMemory serves gumbo's small blocks from 64 KiB slabs of its own, one
// size class per slab with a free list each (gumbo's short-lived buffers are
// reused as in any allocator), and hands whole slabs to documents as node
// chunks. While a tree is converted, a slab whose last gumbo block is freed
// goes to the document being built: gumbo allocates in document order and
// the conversion frees in document order, so our tree takes the pages that
// gumbo's gives up. A slab a document frees is kept for the next document
// or parse of the same memory, in memory, until Trim gives the unused ones
// back to the system. Blocks over kMaxSmall go to malloc.
//
// A parser stopped midway, or a tree left half converted, is given up at
// once by Abandon: the memory knows every block of the parser's it still
// holds (the slabs of small blocks, and the blocks over kMaxSmall on a list
// of their own), so nothing of the parser's needs walking or freeing one
// by one.
//
// Documents that use a NodeMemory hold it. When it is destroyed, a few of
// its regions stay mapped for the NodeMemory made next in the process (as
// an allocator keeps its free memory), the rest are unmapped.
//
// Thread safety: a NodeMemory, with every document that uses it, belongs
// to one thread at a time; different ones may be used at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace quarn::lib::html {

class NodeMemory {
 public:
  NodeMemory() = default;
  ~NodeMemory();
  NodeMemory(const NodeMemory&) = delete;
  NodeMemory& operator=(const NodeMemory&) = delete;

  static constexpr size_t kSlab = size_t(64) << 10;
  static constexpr size_t kMaxSmall = 1024;
  // False under AddressSanitizer: there every block and slab is malloc's,
  // so that the sanitizer sees each one (and nothing is kept or trimmed).
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool kOwnSlabs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  static constexpr bool kOwnSlabs = false;
#else
  static constexpr bool kOwnSlabs = true;
#endif
#else
  static constexpr bool kOwnSlabs = true;
#endif

  // Gumbo's blocks. Allocate never returns null: the process aborts when
  // the system has no memory left, as with operator new. Free takes null or
  // a block of this memory. Both are called for nearly every tag gumbo
  // reads and every node converted, so the common case is here, in line:
  // a block from a slab that keeps room after it, and a free into the
  // region the last free went to; the rest is AllocateSlow and FreeSlow.
  void* Allocate(size_t size) {
    if (kOwnSlabs && size - 1 < kMaxSmall) {  // 1 to kMaxSmall bytes
      unsigned cls = unsigned((size + kGrain - 1) / kGrain);
      if (Slab* s = partial_[cls]) {
        size_t bytes = size_t(cls) * kGrain;
        void* p = s->free;
        if (p) {
          void* next = *static_cast<void**>(p);
          if (next || s->bump + bytes <= kSlab) {  // the slab keeps room
            s->free = next;
            ++s->live;
            return p;
          }
        } else if (s->bump + 2 * bytes <= kSlab) {  // room for one more after this
          p = reinterpret_cast<char*>(s) + s->bump;
          s->bump += uint32_t(bytes);
          ++s->live;
          return p;
        }
      }
    }
    return AllocateSlow(size);
  }
  void Free(void* ptr) {
    auto at = reinterpret_cast<uintptr_t>(ptr);
    if (kOwnSlabs && (at & ~(kRegion - 1)) == last_region_)
      FreeInSlab(reinterpret_cast<Slab*>(at & ~(kSlab - 1)), ptr);
    else
      FreeSlow(ptr);
  }
  // Between the two, a parser's tree is being converted: its emptied slabs
  // become free for documents. Before (while the parser builds), they stay
  // with their size class, so that the parser's churn costs nothing.
  void BeginConversion() {
    converting_ = true;
  }
  void EndConversion();
  // Gives up every parser block not freed yet, as if each had been freed,
  // ending a conversion too; the blocks must not be used again. Slabs
  // that documents took are theirs and stay.
  void Abandon();

  // Whole slabs, 16-aligned, for a document's node chunks: a free one in
  // memory when there is one.
  void* TakeSlab();
  void ReturnSlab(void* slab);

  // Gives the pages of the free slabs back to the system, however few: a
  // small page's parse leaves as many free pages as its document holds,
  // and what the extraction allocates next would otherwise sit beside them.
  void Trim();

  // The slabs in use or free in memory (not given back), for tests.
  size_t ResidentBytes() const {
    return resident_ * kSlab;
  }

 private:
  // At the start of every slab of gumbo blocks; the blocks follow it.
  struct Slab {
    Slab* prev = nullptr;  // in partial_[cls] while listed
    Slab* next = nullptr;
    Slab* held_prev = nullptr;  // in held_ until it leaves the parser
    Slab* held_next = nullptr;
    void* free = nullptr;  // freed blocks, each holding the next one's address
    uint32_t bump = 0;     // offset of the first block never handed out
    uint32_t live = 0;     // blocks handed out and not freed
    uint16_t cls = 0;
    bool listed = false;
  };
  struct Loose;
  static constexpr size_t kGrain = 16;
  static constexpr size_t kClasses = kMaxSmall / kGrain + 1;
  static constexpr size_t kRegion = 64 * kSlab;
  static constexpr size_t kPopulateFrom = 64;  // slabs in memory

  void* AllocateSlow(size_t size);
  void FreeSlow(void* ptr);
  void FreeInSlab(Slab* s, void* ptr) {
    *static_cast<void**>(ptr) = s->free;
    s->free = ptr;
    --s->live;
    if (!s->listed || (s->live == 0 && converting_)) Settle(s);
  }
  // After a free into s: back on its class's list, and to documents once
  // empty during a conversion.
  void Settle(Slab* s);
  char* MapSlab();
  Slab* NewSlab(unsigned cls);
  Slab* SlabOf(void* ptr) const;
  void Link(Slab* s);
  void Unlink(Slab* s);
  void Release(Slab* s);

  std::vector<void*> regions_;                  // kRegion-aligned mappings
  std::unordered_set<uintptr_t> region_bases_;  // the same, for lookups
  std::vector<void*> free_;                     // free slabs in memory, lowest on top
  std::vector<void*> spare_;                    // free slabs given back, the same
  char* carve_ = nullptr;                       // next unused slab of the last region
  char* carve_end_ = nullptr;
  Slab* partial_[kClasses] = {};  // slabs of gumbo blocks with room, per class
  Slab* held_ = nullptr;          // every slab of gumbo blocks, full or not
  Loose* loose_ = nullptr;        // the blocks from malloc not freed yet
  // The region of the last block freed into a slab, for Free's common case:
  // regions are never unmapped while the memory lives, so once ours it
  // stays ours. Never a region's base before the first (bases are
  // kRegion-aligned), so that null goes to FreeSlow.
  uintptr_t last_region_ = 1;
  size_t resident_ = 0;
  bool converting_ = false;
};

}  // namespace quarn::lib::html
