// quarn extract: piped HTML to clean Markdown, offline.
#include "cmd/extract.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <utility>

#include "cmd/command.h"
#include "cmd/frontmatter.h"
#include "cmd/shared.h"
#include "extract/extract.h"
#include "extract/post.h"
#include "extract/select.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/html/selector.h"
#include "lib/json/json.h"
#include "lib/url/url.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "scrape/content_type.h"

namespace quarn::cmd {

namespace {

namespace json = lib::json;
using lib::base::NewError;
using lib::base::Sprintf;
using research::Kind;

// 20 MiB, 20 * 1024 * 1024; input of exactly this size is still accepted.
constexpr size_t kMaxExtractInput = 20971520;

// What both ways of extracting hand to emitExtract. url stays empty when no --url was given, and
// markdown is already post-processed.
struct extractedPage {
  std::string url;
  std::string title;
  std::string markdown;
};

struct extractJSON {
  std::string url;
  std::string title;
  std::string markdown;
  int words = 0;
};
// The pointer only selects the overload and is not read. The record is built once, on the first
// call; an empty url is left out of the JSON, while an empty title is still written.
const json::Record<extractJSON>& JsonRecord(const extractJSON*) {
  static const json::Record<extractJSON> r(
      "cmd.extractJSON", {
                             json::Field("url", &extractJSON::url, json::kOmitEmpty),
                             json::Field("title", &extractJSON::title),
                             json::Field("markdown", &extractJSON::markdown),
                             json::Field("words", &extractJSON::words),
                         });
  return r;
}

// Reads descriptor fd to its end, but never more than one byte past the
// limit; a slow writer is waited for only while ctx lasts.
Result<std::string> readExtractInput(const Context& ctx, int fd) {
  std::string data;
  // A file's size is known: read into one buffer of that size rather
  // than doubling one.
  struct stat st {};
  // The reservation is capped too, so a file far over the limit does not claim its full size in
  // memory. A pipe, or a failed fstat, just leaves the string to grow.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    data.reserve(std::min<size_t>(size_t(st.st_size), kMaxExtractInput + 1));
  char buf[65536];
  // Stops at the end of input or at the limit plus one byte; that extra byte tells input that is
  // too long from input that just fits.
  while (data.size() <= kMaxExtractInput) {
    if (auto err = ctx.Err()) return Fail(err);
    struct pollfd p {
      fd, POLLIN, 0
    };
    // Waits at most 100 ms at a time, so that a cancelled ctx is noticed even while the writer
    // sends nothing. A poll error other than EINTR goes on to read.
    int ready = ::poll(&p, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // Never asks for more than the room left: with 20971500 bytes held, at most 21 are read.
    size_t want = std::min(sizeof buf, kMaxExtractInput + 1 - data.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(research::Errorf(Kind::kInvalid, "failed to read stdin: %w",
                                   NewError(Sprintf("read /dev/stdin: %s", std::strerror(errno)))));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  // Comes before the size check, so that a PDF over the limit is answered with the hint to use
  // scrape.
  if (data.size() >= 5 && data.starts_with("%PDF-"))
    return Fail(research::Errorf(
        Kind::kInvalid, "PDF input detected. Use `quarn scrape <url>` for PDF extraction."));
  if (data.size() > kMaxExtractInput)
    return Fail(research::Errorf(Kind::kInvalid, "stdin exceeds %d byte limit", kMaxExtractInput));
  // Binary input (an image, an archive) is refused as scrape refuses it.
  if (Error err = scrape::CheckScrapable(scrape::EffectiveContentType("text/html", data),
                                         "standard input"))
    return Fail(research::Errorf(Kind::kInvalid, "%w", err));
  return data;
}

// With a selector, only the matching part is converted and mode plays no part; without one, the
// extractor for mode picks the content. Both ways end in PostProcess, so trim and max_chars apply
// alike.
Result<extractedPage> extractFromHTML(const Context& ctx, const std::string& html,
                                      const std::string& url, const std::string& selector,
                                      bool trim, int max_chars, const extract::Mode& mode) {
  if (TrimSpace(html).empty())
    return Fail(research::Errorf(
        Kind::kInvalid, "stdin is empty (pipe HTML to stdin; for URLs use quarn scrape <url>)"));
  if (!url.empty()) {
    auto u = lib::url::Parse(url);
    if (!u) return Fail(research::Errorf(Kind::kInvalid, "invalid --url: %w", u.error()));
  }
  extractedPage page;
  // Only the copy meant for output is redacted; the extraction calls below get url as it was
  // given.
  page.url = lib::url::RedactPassword(url);  // shown as every page shows it
  if (!selector.empty()) {
    // Compiled only to refuse a bad selector before the page is worked on; the extraction takes
    // the selector's text.
    auto compiled = lib::html::Selector::Compile(selector);
    if (!compiled)
      return Fail(
          research::Errorf(Kind::kInvalid, "selector extraction failed: %w", compiled.error()));
    auto md = extract::ExtractSelectorWithURL(url, html, selector);
    if (!md)
      return Fail(research::Errorf(Kind::kInvalid, "selector extraction failed: %w", md.error()));
    // Empty Markdown is taken as no match, which makes the exit code 3 rather than 2.
    if (md->empty())
      return Fail(research::Errorf(Kind::kNotFound, "no elements matched selector %q", selector));
    // The title comes from the whole page, not from the selected part.
    page.title = extract::Title(html);
    page.markdown = extract::PostProcess(std::move(*md), trim, max_chars);
    return page;
  }
  auto res = extract::NewWithMode(mode).Extract(ctx, url.empty() ? "about:blank" : url, html);
  // A cancellation is passed on without a kind, so that it is not reported as an upstream failure.
  if (!res && ctx.Err()) return Fail(res.error());
  if (!res) return Fail(research::Errorf(Kind::kUpstream, "extraction failed: %w", res.error()));
  page.title = res->title.empty() ? res->page_title : res->title;
  page.markdown = extract::PostProcess(std::move(res->markdown), trim, max_chars);
  return page;
}

// The word count is taken from the Markdown as written, after any cut by max_chars, in both
// formats.
Error emitExtract(std::ostream& out, const extractedPage& p, bool js) {
  if (js) {
    auto text = json::Marshal(extractJSON{p.url, p.title, p.markdown, wordCount(p.markdown)});
    if (!text) return text.error();
    return writeOut(out, *text + "\n");
  }
  std::string head = "---\n";
  if (!p.url.empty()) head += Sprintf("url: %s\n", yamlValue(p.url));
  head += Sprintf("title: %s\nwords: %d\n---\n", yamlValue(p.title), wordCount(p.markdown));
  // Written in parts: a long page's Markdown is not copied once more.
  if (auto err = writeOut(out, head)) return err;
  if (auto err = writeOut(out, p.markdown)) return err;
  return writeOut(out, "\n");
}

}  // namespace

ExtractFlags declareExtractFlags(lib::cli::FlagSet& f, const RootFlags& root) {
  ExtractFlags flags;
  flags.url = lib::cli::StringFlag(
      f.String("url", 0, "", "source URL for metadata and relative-link resolution"));
  // The options it shares with scrape, as scrape declares them.
  flags.select = lib::cli::StringFlag(declareFlag(f, ops::kScrape.selector));
  flags.max_chars = lib::cli::IntFlag(declareFlag(f, ops::kScrape.max_chars));
  flags.trim = lib::cli::BoolFlag(declareFlag(f, ops::kScrape.trim));
  flags.json = root.json;
  return flags;
}

// The mode and the pipe are checked before anything is read, so a bad configuration fails without
// consuming input and a terminal is not waited on.
Error runExtract(const Startup& startup, Command& c, const Args&, const ExtractFlags& flags) {
  const std::string& url = *flags.url;
  const std::string& selector = *flags.select;
  bool trim = *flags.trim;
  int max_chars = research::ClampInt(*flags.max_chars);
  bool js = *flags.json;

  auto mode = extract::ParseMode(startup.config.extract_mode);
  if (!mode) return research::Errorf(Kind::kInvalid, "invalid extract_mode: %w", mode.error());
  if (!stdinIsPipe())
    return research::Errorf(Kind::kInvalid, "pipe HTML to stdin (for URLs use quarn scrape <url>)");
  auto html = readExtractInput(c.Ctx(), 0);
  if (!html) return html.error();
  auto page = extractFromHTML(c.Ctx(), *html, url, selector, trim, max_chars, *mode);
  // Swapping with a temporary gives the buffer back, where clear() may keep its capacity. page
  // owns its strings, so nothing in it points into the input.
  std::string().swap(*html);  // the page is not needed while the result is written
  if (!page) return page.error();
  return emitExtract(c.Out(), *page, js);
}

void addExtractCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kExtract);
  c.long_help =
      "Read raw HTML from stdin, run quarn's extraction pipeline, and write\n"
      "clean markdown for LLM workflows. The extract_mode config key applies.\n\n"
      "Examples:\n"
      "  curl -s https://example.com/article | quarn extract\n"
      "  curl -s https://example.com/article | quarn extract --url https://example.com/article\n"
      "  cat page.html | quarn extract --select article --max-chars 4000\n"
      "  xclip -o -selection clipboard | quarn extract --trim --json\n\n"
      "For fetching URLs directly, use quarn scrape. extract never fetches,\n"
      "caches, renders a browser, or probes /llms.txt.";
  // The wrapper makes a stray argument exit with 2 instead of the parser's 1.
  c.args = exitArgs(NoArgs());
  c.run = withStartup(s, runExtract, declareExtractFlags(c.Flags(), root_flags));
}

}  // namespace quarn::cmd
