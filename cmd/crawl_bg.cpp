// Background crawls: `crawl --background` starts a detached worker (this
// executable again, marked by QUARN_CRAWL_WORKER), the worker publishes its
// progress in the crawl status file, `crawl status` shows the files and
// `crawl stop` asks a running worker to wind down.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "cmd/crawl.h"
#include "cmd/root.h"
#include "cmd/scrape.h"
#include "cmd/shared.h"
#include "crawl/crawl.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace {

namespace base = lib::base;
using base::Errorf;
using base::Sprintf;

// The record written when starting the worker failed.
Error startFailed(const base::Environment& env, crawl::CrawlStatus& st, Error err) {
  st.status = "failed";
  st.error = err.Message();
  (void)crawl::WriteStatus(env, st);  // the start's own error is what the user needs
  return err;
}

// RFC 3339 to the second in the offset stored with the time.
std::string shortTime(const base::Time& t) {
  return t.RFC3339();
}

}  // namespace

Error validateBackgroundCrawl(const Startup& startup, const FetchFlags& fetch,
                              const std::string& seed) {
  auto built = newScraper(startup, fetch);
  if (!built) return built.error();
  Error err = scrape::ValidateWebURL((*built)->Rewrite(seed));
  if (err) return research::Errorf(research::Kind::kInvalid, "invalid seed URL: %w", err);
  return {};
}

Error runCrawlBackground(const Startup& startup, Command& c, const Args& args) {
  crawl::CrawlStatus st;
  st.id = crawl::GenerateCrawlID();
  st.seed = args[0];
  st.status = "starting";
  st.started_at = base::Now();
  if (Error e = crawl::WriteStatus(startup.env, st)) return Errorf("write status: %w", e);

  auto exe = base::Executable();
  if (!exe)
    return startFailed(startup.env, st, Errorf("cannot determine executable: %w", exe.error()));
  auto argv = base::CommandLine();
  if (!argv || argv->empty())
    return startFailed(startup.env, st,
                       Errorf("cannot determine executable: %w",
                              argv ? base::NewError("empty command line") : argv.error()));
  auto devnull = base::OpenFile("/dev/null", O_RDWR);
  if (!devnull) return startFailed(startup.env, st, Errorf("open devnull: %w", devnull.error()));

  base::Command cmd;
  cmd.path = *exe;
  cmd.argv = *argv;  // the same arguments, --background included
  // An earlier marker (even an empty one) must not shadow the new one.
  std::vector<std::string> env;
  const std::string prefix = std::string(kCrawlWorkerEnv) + "=";
  for (const auto& e : startup.env.Entries())
    if (!e.starts_with(prefix)) env.push_back(e);
  env.push_back(prefix + st.id);
  cmd.env = std::move(env);
  cmd.out = base::Stdio::ToFd(devnull->fd());
  cmd.err = base::Stdio::ToFd(devnull->fd());
  auto pid = base::StartDetached(std::move(cmd));
  if (!pid)
    return startFailed(startup.env, st,
                       Errorf("failed to start background crawl: %w", pid.error()));

  (void)writeOut(c.Out(), Sprintf("crawl_id: %s\n", st.id));
  startup.deps.warn(
      Sprintf("Background crawl started. Check status with: quarn crawl status %s\n", st.id));
  return {};
}

Error runCrawlWorker(const Startup& startup, Command& c, const Args& args, const std::string& id,
                     const CrawlFlags& flags) {
  if (!crawl::ValidCrawlID(id))
    return research::Errorf(research::Kind::kInvalid, "invalid %s value %q: not a crawl id",
                            std::string(kCrawlWorkerEnv), id);
  research::CrawlRequest req = crawlRequest(flags, args[0]);
  const int64_t concurrency = flags.options.flag(ops::kCrawl.concurrency).i;
  req.concurrency = research::ClampInt(std::min(concurrency, ops::kCrawl.concurrency.flag_max));

  std::timed_mutex mu;  // the callback's lock: counters, recorder, status writes
  bool finished = false;
  crawl::CrawlStatus st;
  st.id = id;
  st.pid = ::getpid();
  st.seed = args[0];
  st.status = "running";
  st.started_at = base::Now();
  (void)crawl::WriteStatus(startup.env,
                           st);  // nobody could read a failure: the worker has no output

  auto [ctx, cancel] = base::WithCancel(c.Ctx());
  notifyStop(cancel);
  auto finish = [&](Error err) {
    std::lock_guard<std::timed_mutex> l(mu);
    finished = true;
    if (ctx.Done()) {
      st.status = "stopped";
    } else if (err) {
      st.status = "failed";
      st.error = err.Message();
    } else {
      st.status = "completed";
    }
    (void)crawl::WriteStatus(startup.env, st);  // as above: the status file is the only output
  };
  // Ended by a stop before the crawl wound down: the outcome is "stopped".
  auto last_words = startup.last_words->Add([&] {
    std::unique_lock<std::timed_mutex> l(mu, kLastWordsWait);
    if (!l.owns_lock() || finished) return;  // a stuck callback, or the outcome is recorded
    st.status = "stopped";
    (void)crawl::WriteStatus(startup.env, st);  // the status file is the only output
    (void)l.release();  // kept locked: no later progress write may replace it
  });
  if (Error e = checkConcurrency(ops::kCrawl.concurrency, concurrency)) {
    finish(e);
    cancel();
    return {};
  }

  auto set = openCrawl(startup, flags, false, mu);
  if (!set) {
    {
      std::lock_guard<std::timed_mutex> l(mu);
      finished = true;
      st.status = "failed";
      st.error = set.error().Message();
      (void)crawl::WriteStatus(startup.env, st);  // the status file is the only output
    }
    cancel();
    return set.error();
  }
  research::CrawlDeps& deps = set->deps;
  deps.warn = [&](const std::string& w) {
    std::lock_guard<std::timed_mutex> l(mu);
    st.warnings.push_back(w);
    (void)crawl::WriteStatus(startup.env, st);  // the status file is the only output
  };
  auto onResult = [&](const crawl::Result& r) {  // under mu; the step records the page next
    if (!r.error.empty()) st.errors++;
    if (r.page) {
      st.pages++;
      if (r.status == "new") st.new_pages++;
      if (r.status == "unchanged") st.unchanged++;
    }
    if (st.pages % 10 == 0)
      (void)crawl::WriteStatus(startup.env, st);  // progress only; the end writes again
  };
  Error err = research::Crawl(ctx, deps, req, onResult).err;
  finish(err);
  cancel();
  return {};
}

Error runCrawlStatusCmd(const Startup& startup, Command& c, const Args& args,
                        const RootFlags& root) {
  const bool js = *root.json;
  if (!args.empty()) {
    const std::string& id = args[0];
    auto st = crawl::ReadStatus(startup.env, id);
    if (!st)
      return research::Errorf(research::Kind::kNotFound, "crawl %s not found: %w", id, st.error());
    crawl::CrawlStatus s = effectiveStatus(startup.env, std::move(*st));
    if (js) return emitJSON(c.Out(), s);
    std::string out = Sprintf(
        "---\nid: %s\nseed: %s\nstatus: %s\npages: %d\nnew: %d\nchanged: %d\nunchanged: "
        "%d\nerrors: %d\nstarted_at: %s\nupdated_at: %s\n",
        s.id, s.seed, s.status, s.pages, s.new_pages, s.changed, s.unchanged, s.errors,
        shortTime(s.started_at), shortTime(s.updated_at));
    if (!s.error.empty()) out += Sprintf("error: %s\n", s.error);
    for (const auto& w : s.warnings) out += Sprintf("warning: %s\n", w);
    out += "---\n";
    return writeOut(c.Out(), out);
  }
  auto list = crawl::ListStatuses(startup.env);
  if (!list) return list.error();
  if (list->empty()) {
    startup.deps.warn("No crawls found.\n");
    return {};
  }
  for (auto& s : *list) s = effectiveStatus(startup.env, std::move(s));
  if (js) return emitJSON(c.Out(), *list);
  std::string out;
  for (const auto& s : *list)
    out += Sprintf("%s  %-9s  %-40s  pages=%-5d  %s\n", s.id, s.status, s.seed, s.pages,
                   shortTime(s.updated_at));
  return writeOut(c.Out(), out);
}

Error runCrawlStopCmd(const Startup& startup, Command&, const Args& args) {
  const std::string& id = args[0];
  auto st = crawl::ReadStatus(startup.env, id);
  if (!st)
    return research::Errorf(research::Kind::kNotFound, "crawl %s not found: %w", id, st.error());
  if (st->status != "running")
    return research::Errorf(research::Kind::kPrecondition, "crawl %s is not running (status: %s)",
                            id, st->status);
  auto worker = findCrawlWorker(st->pid, id);
  if (!worker)
    return research::Errorf(research::Kind::kNotFound, "process %d not found: %w", st->pid,
                            worker.error());
  if (Error e = sendStop(*worker))
    return research::Errorf(research::Kind::kUpstream, "failed to stop crawl: %w", e);
  startup.deps.warn(Sprintf("Sent stop signal to crawl %s (pid %d)\n", id, st->pid));
  return {};
}

}  // namespace quarn::cmd
