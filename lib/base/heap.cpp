#include "lib/base/heap.h"

#include <malloc.h>

namespace quarn::lib::base {

void ReleaseFreeHeap() {
#if !defined(__SANITIZE_ADDRESS__)
  (void)malloc_trim(0);  // 1 when memory went back, 0 when there was none to give
#endif
}

}  // namespace quarn::lib::base
