// Stopping a background crawl worker on Linux: the recorded PID is outside
// input, so it is checked before anything is signalled. A pidfd opened
// first binds the check and the signal to one process, so a PID reused in
// between cannot be hit; the process must carry the worker marker of this
// very crawl in its environment.
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "cmd/crawl.h"
#include "lib/base/format.h"

namespace quarn::cmd {

namespace base = lib::base;
using base::Errorf;

Result<base::ProcessHandle> findCrawlWorker(int64_t pid, const std::string& id) {
  if (pid <= 1 || pid == static_cast<int64_t>(::getpid()) || pid > INT32_MAX)
    return base::Fail(Errorf("pid %d is not a crawl worker", pid));
  auto h = base::ProcessHandle::Open(static_cast<pid_t>(pid));
  if (!h) return base::Fail(h.error());
  auto env = base::ProcessEnviron(static_cast<pid_t>(pid));
  const std::string marker = std::string(kCrawlWorkerEnv) + "=" + id;
  if (!env || std::find(env->begin(), env->end(), marker) == env->end() || !h->Alive())
    return base::Fail(Errorf("pid %d is not the worker of %s", pid, id));
  return std::move(*h);
}

Error sendStop(const base::ProcessHandle& worker) {
  return worker.Signal(SIGINT);
}

void notifyStop(base::CancelFunc cancel) {
  // The signal context is cancelled by the first SIGINT or SIGTERM; the
  // watch lives as long as the process.
  (void)base::AfterFunc(base::SignalContext(), std::move(cancel));
}

crawl::CrawlStatus effectiveStatus(const lib::base::Environment& env, crawl::CrawlStatus st) {
  if (st.status != "running") return st;
  if (findCrawlWorker(st.pid, st.id)) return st;
  // The worker records its outcome and then exits, so between reading the
  // record and looking for the process it may have finished: the record read
  // after it is gone has the last word.
  if (auto again = crawl::ReadStatus(env, st.id); again && again->status != "running")
    return std::move(*again);
  st.status = "failed";
  if (st.error.empty())
    st.error = base::Sprintf("worker %d ended without recording an outcome", st.pid);
  return st;
}

}  // namespace quarn::cmd
