// The process heap.
//
// ReleaseFreeHeap hands the free memory of every malloc arena back to the
// system. A large task frees its memory into the arena of the thread it ran
// on, and the arena keeps it; when the next large task runs on another
// thread it grows another arena, so a process that runs large tasks one at
// a time on many threads would hold the peak of each. Calling this after a
// large task keeps the process near the peak of one. It costs a walk over
// the heap, so it is for after large tasks, not after every small one.
//
// ReserveLarge gives a string room for at least n bytes, keeping what it
// holds, as reserve does. A buffer of kLargeBuffer bytes or more is sized
// so that the allocator maps it on its own, which the system places on a
// huge-page boundary, and the system is asked to back the part that n bytes
// fill with huge pages, but for the first 2 MiB, which the allocator's
// header has touched already. Memory never touched before then costs one
// page fault per 2 MiB instead of one per 4 KiB; under a hypervisor that
// traps page-table writes those faults, not the copying, are most of the
// cost of taking in a large body. The room past n stays untouched and
// costs no memory. Where the allocator or the system does not allow it,
// the buffer is an ordinary one. For a buffer that is filled soon after (a
// body being read), not for many small ones.
//
// KeepHeapWarm, called once when the process starts, before its threads,
// sets how much free memory an arena keeps: up to kWarmHeap at its top
// instead of the allocator's default (128 KiB, raised as it sees large
// blocks come and go). Work that frees and allocates in rounds, as the
// workers and the cache writers of a crawl do with every page and batch,
// would otherwise give its memory back after each round and fault it in
// again in the next: under a hypervisor that traps page-table writes the
// faults cost more than the work. Blocks of kLargeBuffer bytes or more are
// still mapped on their own (which ReserveLarge relies on), and
// ReleaseFreeHeap still gives everything back after a large task.
//
// All three are safe to call from any thread (KeepHeapWarm best before
// other threads allocate); ReserveLarge on a string that no other thread
// uses at the same time.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::lib::base {

inline constexpr size_t kLargeBuffer = 1 << 20;
inline constexpr size_t kWarmHeap = 8 << 20;

void KeepHeapWarm();

void ReleaseFreeHeap();

void ReserveLarge(std::string& s, size_t n);

}  // namespace quarn::lib::base
