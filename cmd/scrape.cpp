// quarn scrape: URLs from arguments, a file, a JSON array or piped lines,
// fetched through the Scraper and printed as Markdown, raw HTML or JSON.
#include "scrape/scrape.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "cache/write_behind.h"
#include "cmd/exit.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "extract/pdf.h"
#include "extract/post.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"
#include "lib/json/json.h"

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
  return rawJSON{std::move(p.url),  std::move(p.fetched_url), std::move(p.title),
                 std::move(source), std::move(raw_html),      {}};
}

// One slot of a batch, written by exactly one task.
struct indexedResult {
  size_t idx = 0;
  std::string url;
  std::optional<Page> page;
  std::string raw_html;
  std::string source;
  Error err;
};

// What one run of the command works with.
struct scrapeRun {
  const Startup* startup = nullptr;  // never null while the run lasts
  Context ctx;
  scrape::Scraper* scraper = nullptr;
  const cache::Cache* pages = nullptr;
  // A batch's cache writes, committed while the next pages are fetched.
  const cache::WriteBehind* behind = nullptr;
  const tagWriter* recorder = nullptr;
  bool json = false;
  bool raw = false;
  bool trim = false;
  int max_chars = 0;
  std::string selector;
  bool no_llms_txt = false;
  bool force_browser = false;

  const scrape::PageCache* cache() const {
    if (behind) return behind;
    return pages && *pages ? pages : nullptr;
  }
  // stored: the scraper handed the page to the page cache, whose write
  // refreshes the URL's bookmarks.
  void rec(const std::string& url, const Page* page, bool stored = false) const {
    record(*startup, recorder, json, scraper, url, page, stored);
  }
};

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
        return Fail(exitErrf(2, "failed to parse JSON array: %w", err));
      // A null element would read as an empty URL; only strings count.
      auto tree = json::Parse(arg);
      if (tree && tree->IsArray()) {
        for (const auto& item : tree->Items())
          if (!item.IsString())
            return Fail(exitErrf(2, "failed to parse JSON array: %w",
                                 NewError("json: array element is not a string")));
      }
      if (urls.empty()) return Fail(exitErrf(2, "JSON array is empty"));
      return urls;
    }
    struct stat st;
    if (::stat(arg.c_str(), &st) != 0) return args;
    auto lines = readLinesFromFile(arg);
    if (!lines) return Fail(NewExitError(2, lines.error()));
    if (lines->empty()) return Fail(exitErrf(2, "file %q contains no URLs", arg));
    return *lines;
  }
  if (stdinIsPipe()) {
    auto lines = readLines(std::cin);
    if (!lines.empty()) return lines;
  }
  return Fail(exitErrf(2, "provide a URL, file path, JSON array, or pipe URLs via stdin"));
}

Error classifyScrapeFailure(const Error& err) {
  if (Is(err, scrape::ErrInvalidURL)) return NewExitError(2, err);
  if (Is(err, extract::ErrNoExtractableText))
    return exitErrf(5,
                    "scrape failed: %w; hint: configure external_pdf_to_md_converter_command with "
                    "an OCR-capable converter",
                    err);
  if (Is(err, extract::ErrPDFReaderMissing)) return exitErrf(5, "scrape failed: %w", err);
  // The reason and its fix were printed as a warning when the start failed.
  if (Is(err, scrape::ErrBrowserDidNotStart))
    return NewExitError(
        5, lib::base::WrapError("--force-browser: " + scrape::ErrBrowserDidNotStart.Message() +
                                    " (see the warning above)",
                                {err}));
  if (Is(err, scrape::ErrNoBrowser))
    return exitErrf(5,
                    "--force-browser requires a configured browser (set with: quarn config set "
                    "browser chrome): %w",
                    err);
  // A page the server does not have is "not found", not an upstream failure.
  if (const auto* st = lib::base::As<scrape::HTTPStatusError>(err);
      st && (st->status_code == 404 || st->status_code == 410))
    return exitErrf(3, "scrape failed: %w", err);
  return exitErrf(4, "scrape failed: %w", err);
}

Result<Page> scrapeURLWithSelector(const scrapeRun& r, const std::string& url) {
  auto page = r.scraper->ScrapeSelector(r.ctx, url, r.selector, r.force_browser);
  if (page) return page;
  const Error& err = page.error();
  if (Is(err, scrape::ErrSelectorFailed) || Is(err, scrape::ErrSelectorPDF))
    return Fail(NewExitError(2, err));
  if (Is(err, scrape::ErrNoSelectorMatch)) return Fail(NewExitError(3, err));
  return Fail(classifyScrapeFailure(err));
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

Error emitRaw(std::ostream& out, Page& p, std::string raw_html, std::string source, bool js,
              int max_chars) {
  raw_html = extract::PostProcess(std::move(raw_html), false, max_chars);
  if (js) return emitJSON(out, rawResultJSON(p, std::move(raw_html), std::move(source)));
  if (Error err = writeOut(out, raw_html)) return err;
  return raw_html.ends_with('\n') ? Error() : writeOut(out, "\n");
}

Page llmsPage(const std::string& url, std::string text) {
  Page p;
  p.url = url;
  p.title = "llms.txt";
  p.markdown = std::move(text);
  return p;
}

// The post-processed copy that is printed; the recorder saw the original.
Page postProcessed(Page p, const scrapeRun& r) {
  p.markdown = extract::PostProcess(std::move(p.markdown), r.trim, r.max_chars);
  return p;
}

bool probeLLMSTxt(const scrapeRun& r) {
  return !r.no_llms_txt && !r.force_browser;
}

Error scrapeWithSelector(const scrapeRun& r, std::ostream& out, const std::string& url) {
  auto page = scrapeURLWithSelector(r, url);
  if (!page) return page.error();
  r.rec(url, &*page);
  return emitPage(out, postProcessed(std::move(*page), r), r.json);
}

Error scrapeSingle(const scrapeRun& r, std::ostream& out, const std::string& url) {
  if (!r.selector.empty()) return scrapeWithSelector(r, out, url);
  if (r.raw) {
    auto got = r.scraper->ScrapeRaw(r.ctx, r.cache(), url, r.force_browser);
    if (!got) {
      if (Is(got.error(), scrape::ErrRawPDF)) return NewExitError(2, got.error());
      return classifyScrapeFailure(got.error());
    }
    r.rec(url, &got->page, got->stored);
    return emitRaw(out, got->page, std::move(got->raw_html), std::move(got->source), r.json,
                   r.max_chars);
  }
  if (probeLLMSTxt(r)) {
    if (auto text = r.scraper->FetchLLMSTxt(r.ctx, url)) {
      Page p = llmsPage(url, std::move(*text));
      r.rec(url, &p);
      return emitPage(out, postProcessed(std::move(p), r), r.json);
    }
  }
  auto page = r.scraper->ScrapeMarkdown(r.ctx, r.cache(), url, r.force_browser);
  if (!page) return classifyScrapeFailure(page.error());
  r.rec(url, &page->page, page->stored);
  return emitPage(out, postProcessed(std::move(page->page), r), r.json);
}

void scrapeOneURL(const scrapeRun& r, const std::string& url, indexedResult& slot) {
  if (!r.selector.empty()) {
    auto page = scrapeURLWithSelector(r, url);
    if (page) {
      r.rec(url, &*page);
      slot.page = std::move(*page);
    } else {
      slot.err = page.error();
    }
    return;
  }
  if (r.raw) {
    auto got = r.scraper->ScrapeRaw(r.ctx, r.cache(), url, r.force_browser);
    if (!got) {
      slot.err = got.error();
      return;
    }
    r.rec(url, &got->page, got->stored);
    slot.page = std::move(got->page);
    slot.raw_html = std::move(got->raw_html);
    slot.source = std::move(got->source);
    return;
  }
  if (probeLLMSTxt(r)) {
    if (auto text = r.scraper->FetchLLMSTxt(r.ctx, url)) {
      slot.page = llmsPage(url, std::move(*text));
      r.rec(url, &*slot.page);
      return;
    }
  }
  auto page = r.scraper->ScrapeMarkdown(r.ctx, r.cache(), url, r.force_browser);
  if (!page) {
    slot.err = page.error();
    return;
  }
  r.rec(url, &page->page, page->stored);
  slot.page = std::move(page->page);
}

// The failure that ends a whole batch, or none.
Error scrapeBatchTerminalError(const std::vector<indexedResult>& slots) {
  bool any_ok = false;
  Error invalid;
  for (const auto& s : slots) {
    if (!s.err) {
      any_ok = true;
      continue;
    }
    if (!invalid && Is(s.err, scrape::ErrInvalidURL)) invalid = s.err;
    if (Is(s.err, scrape::ErrRawPDF) || Is(s.err, scrape::ErrSelectorPDF))
      return NewExitError(2, s.err);
    if (Is(s.err, extract::ErrNoExtractableText) || Is(s.err, scrape::ErrNoBrowser))
      return classifyScrapeFailure(s.err);
  }
  if (!any_ok && invalid) return classifyScrapeFailure(invalid);
  return {};
}

// A slot's failure with its exit code; the selector path classified it
// already.
Error classifiedSlotError(const Error& err) {
  if (lib::base::As<ExitError>(err) != nullptr) return err;
  return classifyScrapeFailure(err);
}

// When no URL of the batch gave a page, the failure the command ends with
// (the first URL's code), printed after the batch's warnings; else none.
Error scrapeBatchFailure(const std::vector<indexedResult>& slots) {
  if (slots.empty()) return {};
  for (const auto& s : slots)
    if (!s.err) return {};
  Error cause = classifiedSlotError(slots.front().err);
  const auto* code = lib::base::As<ExitError>(cause);
  return NewExitError(code != nullptr ? code->code : 4,
                      Errorf("all %d URLs failed; the first: %w", slots.size(), cause));
}

Error printBatch(const scrapeRun& r, std::ostream& out, std::vector<indexedResult>& slots,
                 bool interrupted);

Error scrapeMultiple(const scrapeRun& r, std::ostream& out, const std::vector<std::string>& urls,
                     int concurrency) {
  std::vector<indexedResult> slots(urls.size());
  for (size_t k = 0; k < urls.size(); k++) {
    slots[k].idx = k;
    slots[k].url = urls[k];
  }
  // Every URL is started, even after an interrupt: it then ends at once with
  // the cancellation, which the batch reports below.
  lib::base::ParallelFor(lib::base::Background(), urls.size(), concurrency,
                         [&r, &urls, &slots](size_t k) { scrapeOneURL(r, urls[k], slots[k]); });
  // Every page's cache write has returned before anything is printed.
  if (r.behind) r.behind->Flush();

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
Error printBatch(const scrapeRun& r, std::ostream& out, std::vector<indexedResult>& slots,
                 bool interrupted) {
  // A URL that the interrupt cut short gets neither a warning nor an entry.
  auto cut_short = [interrupted](const indexedResult& s) {
    return interrupted && Is(s.err, lib::base::Canceled);
  };
  auto warn = [&r](const indexedResult& s) { r.startup->deps.warn(Sprintf("warn: %v\n", s.err)); };
  if (r.json) {
    if (r.raw) {
      std::vector<rawJSON> records;
      for (auto& s : slots) {
        if (s.err) {
          if (cut_short(s)) continue;
          warn(s);
          rawJSON failed;
          failed.url = s.url;
          failed.error = s.err.Message();
          records.push_back(std::move(failed));
          continue;
        }
        records.push_back(
            rawResultJSON(*s.page, extract::PostProcess(std::move(s.raw_html), false, r.max_chars),
                          std::move(s.source)));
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
        pages.push_back({std::move(failed), s.err.Message()});
        continue;
      }
      pages.push_back({postProcessed(std::move(*s.page), r), {}});
    }
    return emitJSON(out, pages);
  }
  for (auto& s : slots) {
    if (s.err) {
      if (!cut_short(s)) warn(s);
      continue;
    }
    if (s.idx != 0) (void)writeOut(out, "\n");
    // As before, a page's write error does not end the batch.
    if (r.raw)
      (void)emitRaw(out, *s.page, std::move(s.raw_html), std::move(s.source), false, r.max_chars);
    else
      (void)printPage(out, postProcessed(std::move(*s.page), r));
    s.page.reset();  // printed: its memory goes back now
  }
  return {};
}

}  // namespace

Error runScrape(const Startup& startup, Command& c, const Args& args) {
  scrapeRun r;
  r.startup = &startup;
  r.ctx = c.Ctx();
  r.json = jsonFlag(c);
  bool no_cache = c.GetBool("no-cache");
  r.max_chars = clampInt(c.GetInt("max-chars"));
  r.trim = c.GetBool("trim");
  r.selector = c.GetString("select");
  r.no_llms_txt = c.GetBool("no-llms-txt");
  int64_t concurrency = c.GetInt("concurrency");
  r.raw = c.GetBool("raw");
  r.force_browser = c.GetBool("force-browser");
  std::string tag = c.GetString("tag");

  if (r.raw && !r.selector.empty())
    return exitErrf(2, "--raw cannot be combined with --select (select is extraction-oriented)");
  if (r.raw && r.trim)
    return exitErrf(2, "--raw cannot be combined with --trim (trim is markdown-specific)");

  auto urls = resolveURLs(args);
  if (!urls) return urls.error();
  if (urls->size() > 1) {
    if (Error e = checkConcurrency(concurrency)) return e;
  }

  auto built = newScraper(startup, c);
  if (!built) return built.error();
  std::shared_ptr<scrape::Scraper> scraper = *built;
  cache::Cache pages = newPageCache(startup, c, no_cache);
  tagWriterPtr recorder = newTagWriter(startup, c, tag, pages);
  struct Closer {
    std::shared_ptr<scrape::Scraper>& s;
    cache::Cache& pages;
    tagWriterPtr& w;
    ~Closer() {
      pages.Close();
      if (w) w->Close();
      s->Close();
    }
  } closer{scraper, pages, recorder};

  r.scraper = scraper.get();
  r.pages = &pages;
  r.recorder = recorder.get();
  std::optional<cache::WriteBehind> behind;  // ends (every write done) before the closer
  if (pages && urls->size() > 1) r.behind = &behind.emplace(pages);
  if (urls->size() == 1) return scrapeSingle(r, c.Out(), (*urls)[0]);
  return scrapeMultiple(r, c.Out(), *urls, static_cast<int>(concurrency));
}

}  // namespace quarn::cmd
