// quarn scrape: URLs from arguments, a file, a JSON array or piped lines,
// fetched through the Scraper and printed as Markdown, raw HTML or JSON.
#include "cmd/scrape.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "cache/write_behind.h"
#include "cmd/command.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "extract/pdf.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/statusline.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/progress.h"
#include "research/scrape.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace {

namespace json = lib::json;
using lib::base::Errorf;
using lib::base::Is;
using lib::base::NewError;
using lib::base::Sprintf;
using scrape::Page;

// One raw page as JSON.
struct rawJSON {
  std::string url;
  std::string fetched_url;
  std::string title;
  std::string source;
  std::string raw_html;
  std::vector<std::string> warnings;  // what the page lost (a body cut at the size limit)
  std::string error;  // a failed URL of a batch: only url and error are set
};
const json::Record<rawJSON>& JsonRecord(const rawJSON*) {
  static const json::Record<rawJSON> r(
      "cmd.rawJSON", {
                         json::Field("url", &rawJSON::url),
                         json::Field("fetched_url", &rawJSON::fetched_url, json::kOmitEmpty),
                         json::Field("title", &rawJSON::title),
                         json::Field("source", &rawJSON::source),
                         json::Field("raw_html", &rawJSON::raw_html),
                         json::Field("warnings", &rawJSON::warnings, json::kOmitEmpty),
                         json::Field("error", &rawJSON::error, json::kOmitEmpty),
                     });
  return r;
}

// One entry of a batch's JSON array: a page, or a failed URL with its error
// (then only url and error are set).
struct batchPageJSON {
  Page page;
  std::string error;
};
const json::Record<batchPageJSON>& JsonRecord(const batchPageJSON*) {
  static const json::Record<batchPageJSON> r(
      "cmd.batchPageJSON", {
                               json::Embed(&batchPageJSON::page),
                               json::Field("error", &batchPageJSON::error, json::kOmitEmpty),
                           });
  return r;
}

// Moves the page's parts into the record: it is the last use of them.
rawJSON rawResultJSON(Page& p, std::string raw_html, std::string source) {
  return rawJSON{std::move(p.url),      std::move(p.fetched_url), std::move(p.title),
                 std::move(source),     std::move(raw_html),      std::move(p.warnings),
                 {}};
}

// What one run of the command works with.
struct scrapeRun {
  const Startup* startup = nullptr;  // never null while the run lasts
  Context ctx;
  research::ScrapeDeps deps;
  research::ScrapeRequest req;
  // A batch's cache writes, committed while the next pages are fetched.
  const cache::WriteBehind* behind = nullptr;
  bool json = false;
  // A batch's status line on a terminal and what it shows; null elsewhere.
  lib::base::StatusLine* status = nullptr;
  const research::ProgressMeter* meter = nullptr;
};

// How often a batch's status line is brought up to date while no URL ends.
constexpr std::chrono::seconds kStatusTick{1};

// The largest URL list file read: a million URLs of 60 bytes fit.
constexpr int64_t kMaxURLFileSize = 64 << 20;

// A folder, a device or a FIFO is refused and a read error reported, so
// that no stream error can escape as an exception.
Result<std::vector<std::string>> readLinesFromFile(const std::string& path) {
  auto data = lib::base::ReadRegularFile(path, kMaxURLFileSize);
  if (!data) return Fail(Errorf("failed to open %s: %w", path, data.error()));
  std::istringstream in(std::move(*data));
  return readLines(in);
}

Result<std::vector<std::string>> resolveURLs(const Args& args) {
  if (args.size() >= 2) return args;
  if (args.size() == 1) {
    const std::string& arg = args[0];
    if (TrimSpace(arg).starts_with("[")) {
      std::vector<std::string> urls;
      if (Error err = json::Unmarshal(arg, urls))
        return Fail(
            research::Errorf(research::Kind::kInvalid, "failed to parse JSON array: %w", err));
      // A null element would read as an empty URL; only strings count.
      auto tree = json::Parse(arg);
      if (tree && tree->IsArray()) {
        for (const auto& item : tree->Items())
          if (!item.IsString())
            return Fail(research::Errorf(research::Kind::kInvalid, "failed to parse JSON array: %w",
                                         NewError("json: array element is not a string")));
      }
      if (urls.empty())
        return Fail(research::Errorf(research::Kind::kInvalid, "JSON array is empty"));
      return urls;
    }
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) return args;
    auto lines = readLinesFromFile(arg);
    if (!lines) return Fail(research::WithKind(research::Kind::kInvalid, lines.error()));
    if (lines->empty())
      return Fail(research::Errorf(research::Kind::kInvalid, "file %q contains no URLs", arg));
    return *lines;
  }
  if (stdinIsPipe()) {
    auto lines = readLines(std::cin);
    if (!lines.empty()) return lines;
  }
  return Fail(research::Errorf(research::Kind::kInvalid,
                               "provide a URL, file path, JSON array, or pipe URLs via stdin"));
}

// The page's front matter, then its Markdown as it is and a line break:
// written in parts, so that a long page is not copied on its way out.
Error printPage(std::ostream& out, const Page& p) {
  std::string head = Sprintf("---\nurl: %s\n", yamlValue(p.url));
  if (!p.fetched_url.empty()) head += Sprintf("fetched_url: %s\n", yamlValue(p.fetched_url));
  head += Sprintf("title: %s\nwords: %d\n---\n", yamlValue(p.title), wordCount(p.markdown));
  if (Error err = writeOut(out, head)) return err;
  if (Error err = writeOut(out, p.markdown)) return err;
  return writeOut(out, "\n");
}

Error emitPage(std::ostream& out, const Page& p, bool js) {
  if (js) return emitJSON(out, p);
  (void)printPage(out, p);  // as before: a plain page's write error is not the command's
  return {};
}

Error emitRaw(std::ostream& out, Page& p, std::string raw_html, std::string source, bool js) {
  if (js) return emitJSON(out, rawResultJSON(p, std::move(raw_html), std::move(source)));
  if (Error err = writeOut(out, raw_html)) return err;
  return raw_html.ends_with('\n') ? Error() : writeOut(out, "\n");
}

Error scrapeSingle(const scrapeRun& r, std::ostream& out, const std::string& url) {
  research::ScrapedURL got =
      research::ScrapeURL(r.ctx, r.deps, r.req, research::kCommandLine.scrape, url);
  if (got.err) return got.err;
  if (r.req.raw)
    return emitRaw(out, *got.page, std::move(got.raw_html), std::move(got.source), r.json);
  return emitPage(out, *got.page, r.json);
}

// A failed URL's text in the batch's warnings and entries: the selector
// path's graded error, the scraper's own otherwise.
const Error& slotError(const research::ScrapedURL& s, const research::ScrapeRequest& req) {
  return req.selector.empty() ? s.cause : s.err;
}

// The failure that ends a whole batch before anything is printed, or none:
// a PDF with --raw or --select, a PDF without text or a missing browser
// (the first in input order), or an invalid URL when no URL gave a page.
Error scrapeBatchTerminalError(const std::vector<research::ScrapedURL>& slots) {
  bool any_ok = false;
  Error invalid;
  for (const auto& s : slots) {
    if (!s.err) {
      any_ok = true;
      continue;
    }
    if (!invalid && Is(s.err, scrape::ErrInvalidURL)) invalid = s.err;
    if (Is(s.err, scrape::ErrRawPDF) || Is(s.err, scrape::ErrSelectorPDF) ||
        Is(s.err, extract::ErrNoExtractableText) || Is(s.err, scrape::ErrNoBrowser))
      return s.err;
  }
  if (!any_ok) return invalid;
  return {};
}

// When no URL of the batch gave a page, the failure the command ends with
// (of the first URL's kind), printed after the batch's warnings; else none.
Error scrapeBatchFailure(const std::vector<research::ScrapedURL>& slots) {
  if (slots.empty()) return {};
  for (const auto& s : slots)
    if (!s.err) return {};
  const Error& first = slots.front().err;
  return research::WithKind(research::KindOf(first).value_or(research::Kind::kUpstream),
                            Errorf("all %d URLs failed; the first: %w", slots.size(), first));
}

Error printBatch(const scrapeRun& r, std::ostream& out, std::vector<research::ScrapedURL>& slots,
                 bool interrupted);

Error scrapeMultiple(const scrapeRun& r, std::ostream& out) {
  // Every URL is started, even after an interrupt (the request says so): it
  // then ends at once with the cancellation, which the batch reports below.
  std::optional<lib::base::Ticker> ticker;
  if (r.status) ticker.emplace(r.ctx, kStatusTick, [&r] { r.status->Show(r.meter->Text()); });
  std::vector<research::ScrapedURL> slots =
      research::ScrapeBatch(r.ctx, r.deps, r.req, research::kCommandLine.scrape);
  ticker.reset();
  if (r.status) r.status->Clear();
  // Every page's cache write has returned before anything is printed, and
  // a write that failed is said once.
  if (r.behind) {
    r.behind->Flush();
    r.deps.scraper->WarnIfUnstored(*r.behind);
  }

  // After an interrupt the pages that completed are printed and the batch
  // fails with the cancellation; the URLs it cut short get no warning each.
  const Error interrupted = r.ctx.Err();
  if (!interrupted) {
    if (Error err = scrapeBatchTerminalError(slots)) return err;
  }
  Error printed = printBatch(r, out, slots, bool(interrupted));
  if (interrupted) return interrupted;
  if (printed) return printed;
  return scrapeBatchFailure(slots);
}

// Each slot's page is moved into the output: the slots are not used after.
Error printBatch(const scrapeRun& r, std::ostream& out, std::vector<research::ScrapedURL>& slots,
                 bool interrupted) {
  // A URL that the interrupt cut short gets neither a warning nor an entry.
  auto cut_short = [interrupted](const research::ScrapedURL& s) {
    return interrupted && Is(s.cause, lib::base::Canceled);
  };
  auto warn = [&r](const research::ScrapedURL& s) {
    r.startup->deps.warn(Sprintf("warn: %v\n", slotError(s, r.req)));
  };
  if (r.json) {
    if (r.req.raw) {
      std::vector<rawJSON> records;
      for (auto& s : slots) {
        if (s.err) {
          if (cut_short(s)) continue;
          warn(s);
          rawJSON failed;
          failed.url = s.url;
          failed.error = slotError(s, r.req).Message();
          records.push_back(std::move(failed));
          continue;
        }
        records.push_back(rawResultJSON(*s.page, std::move(s.raw_html), std::move(s.source)));
      }
      return emitJSON(out, records);
    }
    std::vector<batchPageJSON> pages;
    for (auto& s : slots) {
      if (s.err) {
        if (cut_short(s)) continue;
        warn(s);
        Page failed;
        failed.url = s.url;
        pages.push_back({std::move(failed), slotError(s, r.req).Message()});
        continue;
      }
      pages.push_back({std::move(*s.page), {}});
    }
    return emitJSON(out, pages);
  }
  for (size_t k = 0; k < slots.size(); k++) {
    research::ScrapedURL& s = slots[k];
    if (s.err) {
      if (!cut_short(s)) warn(s);
      continue;
    }
    if (k != 0) (void)writeOut(out, "\n");
    // As before, a page's write error does not end the batch.
    if (r.req.raw)
      (void)emitRaw(out, *s.page, std::move(s.raw_html), std::move(s.source), false);
    else
      (void)printPage(out, *s.page);
    s.page.reset();  // printed: its memory goes back now
  }
  return {};
}

}  // namespace

research::PageRecorder pageRecorder(const Startup& startup, const tagWriter* w, bool json,
                                    const scrape::Scraper* s) {
  // stored: the scraper handed the page to the page cache, whose write
  // refreshes the URL's bookmarks.
  return [&startup, w, json, s](const std::string& url, const scrape::Page& page, bool stored) {
    record(startup, w, json, s, url, &page, stored);
  };
}

Error runScrape(const Startup& startup, Command& c, const Args& args, const ScrapeFlags& flags) {
  scrapeRun r;
  r.startup = &startup;
  r.ctx = c.Ctx();
  r.json = *flags.json;
  research::ScrapeRequest& req = r.req;
  research::SetOptions(req, research::kScrapeOptions, flags.options);
  req.start_every_url = true;
  if (Error e = research::CheckScrapeRequest(req, research::kCommandLine.scrape)) return e;

  auto urls = resolveURLs(args);
  if (!urls) return urls.error();
  if (urls->size() > 1) {
    const ops::Param& concurrency = ops::kScrape.concurrency;
    if (Error e = checkConcurrency(concurrency, flags.options.flag(concurrency).i)) return e;
  }

  // A batch on a terminal keeps a status line while it fetches; every other
  // line of standard error goes above it, and it is cleared before the
  // results are printed.
  const bool batch = urls->size() > 1;
  lib::base::StatusLine status({.sink = startup.deps.warn,
                                .terminal = batch && startup.deps.warn_terminal,
                                .clock = startup.deps.steady});
  Startup shown = startup;
  shown.deps.warn = status.Sink();
  r.startup = &shown;
  research::ProgressMeter meter("scrape", "URLs", static_cast<int64_t>(urls->size()), false,
                                startup.deps.steady);
  if (batch && startup.deps.warn_terminal) {
    r.deps.finished = [&](const research::ScrapedURL& s) {
      meter.Finished(bool(s.err));
      status.Show(meter.Text());
    };
    r.status = &status;
    r.meter = &meter;
  }

  auto opened = openFetchSession(shown, flags.fetch, *flags.json, *flags.no_cache, *flags.tag);
  if (!opened) return opened.error();
  const std::unique_ptr<fetchSession> session = std::move(*opened);
  scrape::Scraper* scraper = session->scraper.get();
  const cache::Cache& pages = session->pages;
  const tagWriter* recorder = session->recorder.get();

  std::optional<cache::WriteBehind> behind;  // ends (every write done) before the session
  if (pages && urls->size() > 1) r.behind = &behind.emplace(pages);
  r.deps.scraper = scraper;
  if (r.behind)
    r.deps.cache = r.behind;
  else if (pages)
    r.deps.cache = &pages;
  r.deps.record = pageRecorder(shown, recorder, r.json, scraper);
  Error result;
  if (urls->size() == 1) {
    result = scrapeSingle(r, c.Out(), (*urls)[0]);
    // One word that is neither a URL nor a file: say both, so that a
    // misspelt file name is not taken for a host.
    if (args.size() == 1 && (*urls)[0] == args[0] && Is(result, scrape::ErrInvalidURL))
      return research::Errorf(research::Kind::kInvalid, "%w (no file named %q exists either)",
                              result, args[0]);
  } else {
    req.urls = std::move(*urls);
    result = scrapeMultiple(r, c.Out());
  }
  // Every page is printed; a bookmark that could not be kept fails the run
  // once the output is complete.
  return result ? result : tagWriteFailure(recorder);
}

void addScrapeCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kScrape.op);
  c.long_help =
      "Fetch one or more URLs, extract the main content, and convert to clean markdown.\n\n"
      "Input is detected automatically:\n"
      "  Multiple args:  quarn scrape url1 url2 url3\n"
      "  JSON array:     quarn scrape '[\"url1\",\"url2\"]'\n"
      "  File:           quarn scrape urls.txt\n"
      "  Stdin pipe:     printf 'url1\\nurl2\\n' | quarn scrape\n"
      "  Single URL:     quarn scrape url";
  auto& f = c.Flags();
  ScrapeFlags flags;
  const ops::ScrapeOp& o = ops::kScrape;
  flags.options.Declare(f, research::kScrapeOptions);
  flags.no_cache = lib::cli::BoolFlag(declareFlag(f, o.no_cache));
  flags.tag = lib::cli::StringFlag(declareFlag(f, o.tag));
  flags.fetch = declareFetchFlags(f, o.cookie_file, o.user_agent);
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = withStartup(s, runScrape, flags);
}

}  // namespace quarn::cmd
