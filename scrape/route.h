// The route from a URL to its page, as steps read in order from
// Route::go: prepare, lookup, fetch, classify, admit, render, convert,
// page, store. Every way into the Scraper (its cache door, the crawler's
// conditional fetch, the forced render) is one Run of this route; the
// options of the run say which steps act and how, and each member of the
// Run names the step that fills it.
//
// Thread safety: a Route and its Run belong to one task; the Scraper's
// parts that the steps use are safe to share between tasks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/sync.h"
#include "lib/html/dom.h"
#include "scrape/page.h"
#include "scrape/page_cache.h"
#include "scrape/scrape.h"

namespace quarn::scrape::internal {

// A page's admission to its parse and extraction: its share of the
// extraction budget, given back when the admission goes. After a page of
// kReleaseHeapAfter bytes or more the heap's free memory goes back to the
// system too, so that the next large page, on another thread, does not add
// its peak to what this one's thread keeps.
class Admission {
 public:
  Admission(lib::base::MemoryBudget::Share share, bool large)
      : share_(std::move(share)), large_(large) {}
  Admission(Admission&& o) noexcept
      : share_(std::move(o.share_)), large_(std::exchange(o.large_, false)) {}
  Admission& operator=(Admission&&) = delete;
  ~Admission();

 private:
  lib::base::MemoryBudget::Share share_;
  bool large_;
};
inline constexpr size_t kReleaseHeapAfter = 4 << 20;

// How a body is made into a page (classify).
enum class BodyKind {
  kMarkup,     // HTML, XML and the other markup: parsed and extracted
  kPlainText,  // its text is the page, lines kept
  kPDF,        // to the PDF extractor
};

// One run of the route.
struct Run {
  // ---- asked (the caller) ----
  std::string url;  // as the caller gave it
  ScrapeOptions opts;
  // The crawler's route: the validators below are sent, the page keeps the
  // answer's validators and its Markdown's hash, the verdict is handed on
  // for HTML and only an HTML page's verdict sends it to the browser.
  bool conditional = false;
  std::string etag, last_modified;  // the validators sent (conditional)
  bool http = true;                 // false: a forced render alone, no HTTP request
  // The page's Markdown is made: false only for raw output that is neither
  // stored nor forced, whose title and verdict come from a light parse.
  bool extract = true;

  // ---- prepare ----
  std::string fetched;  // the rewritten URL
  std::string key;      // its cache key (with a cache)

  // ---- fetch ----
  std::optional<FetchedContent> content;  // the HTTP body; none after a 403 or a forced render
  std::string answer_etag, answer_last_modified;  // the HTTP answer's validators
  std::string final_url;      // who answered, after redirects (the rewritten URL after a 403)
  bool not_modified = false;  // a 304 to the validators: the run ends here
  // What the page lost on the way (fetch: a body cut at the size limit;
  // admit, render: a page cut to the memory budget).
  std::vector<std::string> warnings;

  // ---- classify ----
  std::string content_type;  // effective; "text/html" once the browser gave the HTML
  BodyKind kind = BodyKind::kMarkup;

  // ---- admit ----
  std::optional<Admission> admission;  // the extraction budget's share (markup only)
  // The page's HTML or text: the decoded body, or the browser's HTML
  // (fetch after a 403; render).
  std::string html;
  std::string_view part;  // what of html is parsed: as much as the budget holds

  // ---- render ----
  std::string source = std::string(SourceHTTP);
  std::string js_detection;  // the verdict on HTML fetched over HTTP (conditional)
  std::shared_ptr<const lib::html::Document> doc;  // the parse of part, while it is the page
  bool shell = false;          // judged a likely shell (the document is not handed on)
  bool forced_render = false;  // the browser rendered because it was asked to

  // ---- convert ----
  std::string title;
  std::string markdown;
  bool has_markdown = false;

  // ---- page ----
  Page page;
};

class Route {
 public:
  Route(const Context& ctx, Scraper& s, const PageCache* cache, Run& run)
      : ctx_(ctx), s_(s), cache_(cache), run_(run) {}

  // The run's page, stored or from the cache; an empty answer when a
  // conditional run was answered 304 (run.not_modified).
  Result<Scraped> go();

 private:
  // A step's end: none, the next step runs; else the run's answer.
  using Ended = std::optional<Result<Scraped>>;
  static Ended failed(Error err) { return Ended(Fail(std::move(err))); }

  Ended prepare();
  Ended lookup(bool forced_stage);
  Ended fetch();
  Ended classify();
  Ended admit();
  Ended render();
  Ended convert();
  void page();
  Scraped store();

  // The pieces of the steps.
  Error fetchFailed(Error err);
  Error admitted(std::string_view text);
  std::string_view parsed(std::string_view html);
  void lost(std::string what);
  void tell(const Page& page) const;
  std::string lightLook(std::string_view html);
  Result<extract::PDFText> extractPDF(const FetchedContent& fc);
  bool rendersShell() const;

  const Context& ctx_;
  Scraper& s_;
  const PageCache* cache_;
  Run& run_;
};

}  // namespace quarn::scrape::internal
