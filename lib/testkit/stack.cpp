#include "lib/testkit/stack.h"

#include <pthread.h>

#include <algorithm>

namespace quarn::lib::testkit {

namespace {
void* Trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

bool RunOnSmallStack(const std::function<void()>& fn, size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  stack_bytes = std::max<size_t>(stack_bytes, PTHREAD_STACK_MIN);
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t t;
  ok = ok && pthread_create(&t, &attr, Trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(t, nullptr);
  return true;
}

}  // namespace quarn::lib::testkit
