// The crawl command family: `quarn crawl` in the foreground, the detached
// background worker that `--background` starts, `crawl status` and
// `crawl stop`, and the Linux pair that stops a worker.
//
// A background worker is this executable run again with the same
// arguments and QUARN_CRAWL_WORKER set to its crawl identifier; it prints
// nothing and publishes its progress in the crawl status file. Both run the
// crawl over the set-up of openCrawl, which its session closes.
//
// Thread safety: the crawl's workers call the result callback, which holds
// a lock of its own (the set-up's), so counting, recording and printing of
// one result are one step. When the process is ended after a stop signal
// before the crawl wound down, the foreground crawl still prints its
// summary and the worker still records "stopped", as last words under that
// lock.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "cache/cache.h"
#include "cmd/options.h"
#include "cmd/shared.h"
#include "crawl/status.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/cli/command.h"
#include "lib/cli/flags.h"
#include "research/crawl.h"

namespace quarn::cmd {

using lib::cli::Args;
using lib::cli::Command;

struct Startup;    // cmd/root.h
struct RootFlags;  // cmd/root.h

// How long a crawl's last words (see LastWords) wait for the result
// callback's lock before they give up.
inline constexpr std::chrono::milliseconds kLastWordsWait{250};

// The environment variable that marks a background worker.
inline constexpr const char* kCrawlWorkerEnv = "QUARN_CRAWL_WORKER";

// The flags of `quarn crawl`, which its background worker reads as well.
struct CrawlFlags {
  OptionFlags options;  // research::kCrawlOptions
  lib::cli::BoolFlag no_cache;
  lib::cli::BoolFlag background;
  lib::cli::StringFlag tag;
  FetchFlags fetch;
  lib::cli::BoolFlag json;  // the root's --json
};

Error runCrawl(const Startup& startup, Command& c, const Args& args, const CrawlFlags& flags);
Error runCrawlStatusCmd(const Startup& startup, Command& c, const Args& args,
                        const RootFlags& root);
Error runCrawlStopCmd(const Startup& startup, Command& c, const Args& args);

// The crawl request of the flags; the concurrency as given (checked by the
// caller).
research::CrawlRequest crawlRequest(const CrawlFlags& flags, const std::string& seed);

// What a crawl of the command works with, in the foreground or in the
// background worker: the command's session and the step's dependencies over
// it, the results handled under lock. The caller adds the warning sink; the
// session closes what it opened when the set-up goes.
struct crawlSetup {
  std::unique_ptr<fetchSession> session;
  research::CrawlDeps deps;
};
// The set-up of the flags: the scraper's error is the crawl's; the pages are
// recorded with warnings in the JSON form with record_json.
Result<crawlSetup> openCrawl(const Startup& startup, const CrawlFlags& flags, bool record_json,
                             std::timed_mutex& lock);

// crawl_bg.cpp
Error validateBackgroundCrawl(const Startup& startup, const FetchFlags& fetch,
                              const std::string& seed);
Error runCrawlBackground(const Startup& startup, Command& c, const Args& args);
Error runCrawlWorker(const Startup& startup, Command& c, const Args& args, const std::string& id,
                     const CrawlFlags& flags);

// proc_linux.cpp: the worker of crawl id at pid, checked by its marker.
// Errors: a PID of 1 or below or this process's own, a process that does
// not exist, or one that is not that crawl's worker.
Result<lib::base::ProcessHandle> findCrawlWorker(int64_t pid, const std::string& id);
// Asks the worker to stop (SIGINT through its pidfd).
Error sendStop(const lib::base::ProcessHandle& worker);
// Makes the first stop request reaching this process call cancel.
void notifyStop(lib::base::CancelFunc cancel);
// The record as it reads to users: a "running" record whose worker is gone
// ended without recording its outcome.
crawl::CrawlStatus effectiveStatus(const lib::base::Environment& env, crawl::CrawlStatus st);

}  // namespace quarn::cmd
