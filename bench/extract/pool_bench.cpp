// How the extraction pool scales: the corpus pages (held in memory) go
// through extract::Extractor::Extract on 1 and on N threads pulling from one
// queue, taking turns round by round. Each round hands out the corpus COPIES
// times over, so that the last large page does not decide a round.
//
// Per round and thread count it reports pages per second (wall clock), the
// CPU time per page summed over the threads (flat when threads do not slow
// each other down: no lock waits spun, no cache lines fought over), and the
// voluntary context switches per page (a thread that blocks on a lock or
// waits for memory from the kernel switches out). The load average of the
// machine is printed at the start and the end: on a shared machine N threads
// get fewer than N cores, and the CPU-time figure is what separates that from
// contention in the process.
//
// The same work on N forked processes (one thread each, pulling from the
// same queue) runs in the same round: what threads lose against processes
// is what sharing one address space costs (locks, the allocator, cache
// lines written by several threads); what both lose against N times one
// thread is the machine.
//
// Usage: quarn_bench_pool [ROUNDS] [THREADS] [COPIES]   (default 5 8 4)
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.h"
#include "extract/extract.h"

namespace {

using Page = quarn::bench::CorpusPage;

struct Sample {
  double pages_per_s;
  double cpu_ms_per_page;
  double switches_per_page;
  double cores;  // CPU time over wall time: the cores the run got
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Workers are threads of this process, or (processes) forked children
// that share nothing but the queue's counter.
Sample Run(const std::vector<Page>& pages, int copies, int workers,
           const quarn::extract::Extractor& ex, bool processes = false) {
  size_t n = pages.size() * static_cast<size_t>(copies);
  void* shared = mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  auto* next = new (shared) std::atomic<size_t>(0);
  auto work = [&] {
    for (size_t i; (i = (*next)++) < n;) {
      const Page& p = pages[i % pages.size()];
      auto r = ex.Extract(quarn::Background(), "http://fakehost/test/" + p.name, p.html);
      if (!r) std::fprintf(stderr, "%s: %s\n", p.name.c_str(), r.error().Message().c_str());
    }
  };
  int who = processes ? RUSAGE_CHILDREN : RUSAGE_SELF;
  rusage before{}, after{};
  getrusage(who, &before);
  auto start = std::chrono::steady_clock::now();
  if (processes) {
    std::vector<pid_t> kids;
    for (int t = 0; t < workers; ++t) {
      pid_t pid = fork();
      if (pid == 0) {
        work();
        _exit(0);
      }
      if (pid > 0) kids.push_back(pid);
    }
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
  } else {
    std::vector<std::thread> ts;
    for (int t = 0; t < workers; ++t) ts.emplace_back(work);
    for (auto& t : ts) t.join();
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  getrusage(who, &after);
  munmap(shared, sizeof(std::atomic<size_t>));
  double cpu = Seconds(after.ru_utime) - Seconds(before.ru_utime) + Seconds(after.ru_stime) -
               Seconds(before.ru_stime);
  double sw = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
  return {static_cast<double>(n) / took.count(), cpu * 1000 / static_cast<double>(n),
          sw / static_cast<double>(n), cpu / took.count()};
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

void Stats(const char* what, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%s: %.2f / %.2f / %.2f (min / median / max)\n", what, v.front(), v[v.size() / 2],
              v.back());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
  int copies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  auto pages = quarn::bench::LoadCorpus();
  if (pages.empty()) {
    std::fprintf(stderr, "corpus not found\n");
    return 1;
  }
  auto ex = quarn::extract::New();
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  Run(pages, 1, threads, ex);  // warm-up
  std::vector<double> speedup, cpu_ratio, cores, procs_speedup, threads_over_procs;
  for (int r = 0; r < rounds; ++r) {
    Sample one = Run(pages, copies, 1, ex);
    Sample many = Run(pages, copies, threads, ex);
    Sample forked = Run(pages, copies, threads, ex, true);
    std::printf(
        "round %d: 1 thread %.1f p/s, %.2f cpu ms/page, %.3f switches/page | %d threads %.1f p/s, "
        "%.2f cpu ms/page, %.3f switches/page, %.2f cores\n",
        r + 1, one.pages_per_s, one.cpu_ms_per_page, one.switches_per_page, threads,
        many.pages_per_s, many.cpu_ms_per_page, many.switches_per_page, many.cores);
    std::fflush(stdout);
    speedup.push_back(many.pages_per_s / one.pages_per_s);
    cpu_ratio.push_back(many.cpu_ms_per_page / one.cpu_ms_per_page);
    cores.push_back(many.cores);
    std::printf("         %d processes %.1f p/s, %.2f cpu ms/page, %.2f cores\n", threads,
                forked.pages_per_s, forked.cpu_ms_per_page, forked.cores);
    procs_speedup.push_back(forked.pages_per_s / one.pages_per_s);
    threads_over_procs.push_back(many.pages_per_s / forked.pages_per_s);
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  Stats("speed-up, N threads over 1", speedup);
  Stats("CPU time per page, N threads over 1", cpu_ratio);
  Stats("cores the N threads got", cores);
  Stats("speed-up, N processes over 1 thread", procs_speedup);
  Stats("N threads over N processes", threads_over_procs);
}
