// The process heap.
//
// ReleaseFreeHeap hands the free memory of every malloc arena back to the
// system. A large task frees its memory into the arena of the thread it ran
// on, and the arena keeps it; when the next large task runs on another
// thread it grows another arena, so a process that runs large tasks one at
// a time on many threads would hold the peak of each. Calling this after a
// large task keeps the process near the peak of one. It costs a walk over
// the heap, so it is for after large tasks, not after every small one. Safe
// to call from any thread.
#pragma once

namespace quarn::lib::base {

void ReleaseFreeHeap();

}  // namespace quarn::lib::base
