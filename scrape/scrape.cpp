// HTTP fetching and the fetch-and-extract steps of the Scraper.
#include "scrape/scrape.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "extract/charset.h"
#include "lib/base/crypto.h"
#include "lib/base/format.h"
#include "lib/base/heap.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/http/body.h"
#include "lib/http/mime.h"
#include "lib/url/url.h"
#include "scrape/scrape_internal.h"

namespace quarn::scrape {

const Error ErrInvalidURL =
    lib::base::NewError("invalid URL: only absolute http and https URLs are supported");
const Error ErrNoBrowser = lib::base::NewError("no browser configured");
const Error ErrBrowserDidNotStart = lib::base::NewError("the configured browser did not start");
const Error ErrRawPDF = lib::base::NewError("raw output is not supported for PDF documents");
const Error ErrSelectorPDF =
    lib::base::NewError("CSS selector extraction is not supported for PDF documents");
const Error ErrSelectorFailed = lib::base::NewError("selector extraction failed");
const Error ErrNoSelectorMatch = lib::base::NewError("no elements matched selector");
// checkScrapable wraps this with %w and adds the type and URL, so a caller must look for it in the
// error chain and not compare message texts.
const Error ErrUnsupportedContentType = lib::base::NewError("unsupported content type");
const Error ErrInvalidUserAgent =
    lib::base::NewError("user_agent must not contain control characters");

namespace {

// Stands both for the declared header type and for the type effectiveContentType gives a body with
// a PDF signature, so later steps need one comparison to find a PDF.
constexpr std::string_view kPDF = "application/pdf";

// The page fields shared by every path: the caller's URL and, when it was
// rewritten, the fetched one, each without its password.
Page basePage(const std::string& url, const std::string& fetched) {
  // The comparison uses the raw strings, before redaction: a rewrite that changed nothing leaves
  // fetched_url empty, which tells a reader that the page came from the URL as given.
  Page p;
  p.url = lib::url::RedactPassword(url);
  if (fetched != url) p.fetched_url = lib::url::RedactPassword(fetched);
  return p;
}

// The 403 answer anywhere in the chain, or null.
const HTTPStatusError* forbidden(const Error& err) {
  // As walks the wrapped causes, so a 403 is found under added context too. The pointer refers
  // into err and must not outlive it.
  const auto* st = lib::base::As<HTTPStatusError>(err);
  return st != nullptr && st->status_code == 403 ? st : nullptr;
}

}  // namespace

std::string HTTPStatusError::Message() const {
  return Sprintf("HTTP %d for %s", status_code, url);
}

// The first 16 hex digits, 64 bits of the SHA-256. Page hashes here are taken over the Markdown,
// not the HTML, so markup changes that leave the Markdown alike keep the hash. Another length or
// input would make every page look changed against hashes kept earlier.
std::string ContentHash(std::string_view text) {
  return lib::base::Sha256Hex(text).substr(0, 16);
}

// Decodes from a body the caller keeps. The overload for an rvalue hands the body's buffer over
// instead, and its caller must not read the body afterwards.
std::string HTML(const FetchedContent& c) {
  return extract::DecodeHTMLBytes(c.body, c.content_type);
}

// Gives up the body but leaves the content's other members in place, so the memory share in them
// stays held for as long as the content object lives.
std::string HTML(FetchedContent&& c) {
  return extract::DecodeHTMLBytes(std::move(c.body), c.content_type);
}

namespace internal {

// Reads at most max_body bytes into the result and flags a longer body. With a cap of 10, a body
// of 11 bytes or more comes back as 10 with truncated set, and one of exactly 10 comes back whole
// with the flag clear.
Result<BoundedBody> readBoundedBody(lib::http::Body& body, size_t max_body) {
  // One byte past the cap tells a cut body from one of exactly the cap.
  auto data = lib::http::ReadAtMost(body, max_body + 1);
  // A failed read drops whatever had arrived: a partial body is returned for the size cap alone,
  // where the flag tells of it.
  if (!data) return Fail(Errorf("read body failed: %w", data.error()));
  BoundedBody out{std::move(*data), false};
  if (out.data.size() > max_body) {
    out.data.resize(max_body);
    out.truncated = true;
  }
  return out;
}

// Settles the type the later steps branch on, in lower case and without parameters. The PDF
// signature beats any header, a specific header beats sniffing, and the bytes are sniffed where
// the header is missing, unparsable or a generic binary type.
std::string effectiveContentType(std::string_view header, std::string_view body) {
  std::string declared;
  if (auto mt = lib::http::ParseMediaType(header)) declared = lib::base::ToLower(mt->type);
  // A body starting with "%PDF-" but sent as text/html is thus a PDF. The length test comes first
  // and the signature must stand at byte 0.
  if (declared == kPDF || (body.size() >= 5 && body.substr(0, 5) == "%PDF-")) {
    return std::string(kPDF);
  }
  if (declared.empty() || declared == "application/octet-stream" ||
      declared == "binary/octet-stream") {
    std::string sniffed = lib::http::DetectContentType(body.substr(0, 512));
    std::string_view t = sniffed;
    // Cuts the sniffer's parameters: "text/html; charset=utf-8" becomes "text/html". Without a
    // semicolon find gives npos, and substr then keeps the whole string.
    t = TrimSpace(t.substr(0, t.find(';')));
    return lib::base::ToLower(t);
  }
  return declared;
}

bool isHTMLContentType(std::string_view type) {
  return type == "text/html" || type == "application/xhtml+xml";
}

namespace {

// The "+xml" suffix also matches application/xhtml+xml, so code that must tell HTML from other XML
// has to ask isHTMLContentType as well.
bool isXMLType(std::string_view type) {
  return type == "text/xml" || type == "application/xml" || type.ends_with("+xml");
}

// JSON and the other text formats that travel under application/.
bool isApplicationText(std::string_view type) {
  static constexpr std::string_view kText[] = {
      "application/json",         "application/javascript", "application/ecmascript",
      "application/x-javascript", "application/ndjson",     "application/x-ndjson",
      "application/yaml",         "application/x-yaml",     "application/toml"};
  for (std::string_view t : kText)
    if (type == t) return true;
  // Structured suffixes cover types not in the list, such as application/ld+json. The match is
  // exact and case-sensitive, which relies on the lower case from effectiveContentType.
  return type.ends_with("+json") || type.ends_with("+yaml");
}

}  // namespace

// An empty type passes, and as isPlainTextContentType is false for it, such a body is then treated
// as markup.
bool isScrapableContentType(std::string_view type) {
  return type.empty() || type.starts_with("text/") || type == kPDF || isXMLType(type) ||
         isApplicationText(type);
}

bool isPlainTextContentType(std::string_view type) {
  // Must come before the "text/" test: text/html and text/xml would otherwise pass as plain text,
  // and their tags would land in the Markdown unparsed.
  if (isHTMLContentType(type) || isXMLType(type)) return false;
  return type.starts_with("text/") || isApplicationText(type);
}

// An empty Error means the type may be scraped. Callers run this before they decode or parse, so a
// refused body costs no more than its download.
Error checkScrapable(std::string_view type, const std::string& url) {
  if (isScrapableContentType(type)) return {};
  return Errorf("%w %q for %s: only text, HTML, XML, JSON and PDF documents can be scraped",
                ErrUnsupportedContentType, std::string(type), url);
}

// Turns CRLF and lone CR into LF. For "a\r\nb\rc" the write position falls one behind the read
// position after the CRLF, and the result is the five characters "a\nb\nc". Text without a
// carriage return comes back untouched.
std::string plainTextMarkdown(std::string text) {
  // In place: a line end only ever gets shorter, so the text never needs a
  // second buffer, and the runs between carriage returns move whole.
  char* const data = text.data();
  const size_t n = text.size();
  const void* cr = std::memchr(data, '\r', n);
  if (cr == nullptr) return text;
  size_t in = static_cast<size_t>(static_cast<const char*>(cr) - data);
  size_t out = in;
  // At the top of each pass, in stands on a carriage return or at the end, and out is never past
  // in, so no unread byte is overwritten.
  while (in < n) {
    data[out++] = '\n';
    in += (in + 1 < n && data[in + 1] == '\n') ? 2 : 1;
    const void* next = std::memchr(data + in, '\r', n - in);
    const size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - data) : n;
    // The source and target may overlap once a CRLF has shortened the text, hence memmove and not
    // memcpy.
    std::memmove(data + out, data + in, end - in);
    out += end - in;
    in = end;
  }
  text.resize(out);
  return text;
}

// Used after an HTTP 403, where a browser may render the refusal itself as a page. A connection
// that reports statuses has anything from 400 up turned into an error; one that can't is taken at
// its word through plain Fetch.
Result<std::string> fetchVerified(const Context& ctx, BrowserConn& conn, const std::string& url) {
  if (auto* sf = dynamic_cast<StatusFetcher*>(&conn)) {
    StatusFetch r = sf->FetchStatus(ctx, url);
    if (r.err) return Fail(r.err);
    if (r.status < 400) return std::move(r.html);
    return Fail(Errorf("browser also got HTTP %d", r.status));
  }
  return conn.Fetch(ctx, url);
}

}  // namespace internal

// ---- HTTP fetching ---------------------------------------------------------

Result<Scraper::Fetched> Scraper::fetchContent(const Context& ctx, const std::string& url,
                                               const std::string& etag,
                                               const std::string& last_modified,
                                               size_t max_body) const {
  // Checked before a request exists, so a URL that is not valid for the web never reaches the
  // client. Callers pass the rewritten URL, so the rewrite's result is what gets checked.
  if (Error err = ValidateWebURL(url)) return Fail(err);
  auto req = lib::http::NewRequest(ctx, "GET", url);
  if (!req) return Fail(req.error());
  req->header.Set("User-Agent",
                  user_agent_.empty() ? DefaultUserAgent(hooks_.user_agent_version) : user_agent_);
  req->header.Set("Accept", "text/html,application/xhtml+xml,application/pdf");
  // Empty validators are not sent, so passing two empty strings makes the request unconditional;
  // FetchContent does just that.
  if (!etag.empty()) req->header.Set("If-None-Match", etag);
  if (!last_modified.empty()) req->header.Set("If-Modified-Since", last_modified);

  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("fetch failed: %w", resp.error()));
  // Declared before the status checks so that the body is closed on every return below, including
  // the 304 and error answers whose body is never read.
  lib::http::BodyCloser closer{resp->body};

  Fetched out;
  out.header = resp->header;
  // The response's own request carries the address after redirects. Without one, the requested URL
  // stands in.
  out.final_url = resp->request ? resp->request->url.String() : url;
  // This return leaves content unset: a caller must test not_modified before it dereferences
  // content.
  if (resp->status_code == 304) {
    out.not_modified = true;
    return out;
  }
  // Anything but 200 is an error here, other 2xx codes included. The typed error keeps the status
  // code, which forbidden later needs to send a 403 to the browser.
  if (resp->status_code != 200) {
    return Fail(lib::base::MakeError<HTTPStatusError>(resp->status_code, url));
  }
  std::string body;
  std::shared_ptr<lib::base::MemoryBudget::Share> hold;
  bool cut = false;
  if (resp->body) {
    // The body's share before it is read: its declared length, else the
    // most it may be; the rest goes back once it is read.
    const int64_t most = static_cast<int64_t>(max_body);
    // With a cap of 10 MiB, a declared length of 2 MiB asks for 2, a declared 50 MiB asks for 10,
    // and an unknown length, given as a negative number, asks for the full 10.
    const int64_t want = resp->content_length >= 0 ? std::min(resp->content_length, most) : most;
    auto share = hooks_.fetch_budget->Acquire(ctx, want);
    if (!share) return Fail(Errorf("fetch failed: %w", share.error()));
    auto b = internal::readBoundedBody(*resp->body, max_body);
    if (!b) return Fail(b.error());
    if (b->truncated)
      hooks_.warn(Sprintf("warn: %s is larger than %d MiB; only its first %d MiB were read\n", url,
                          max_body >> 20, max_body >> 20));
    body = std::move(b->data);
    // Shrinks the share to the bytes really held, so a small body of undeclared length stops
    // blocking other fetches with a claim for the whole cap.
    share->Keep(static_cast<int64_t>(body.size()));
    // The share goes into the content next to the body it pays for, and is given back when the
    // last holder of it goes, not when this method returns.
    hold = std::make_shared<lib::base::MemoryBudget::Share>(std::move(*share));
    cut = b->truncated;
  }
  out.content =
      FetchedContent{std::move(body), resp->header.Get("Content-Type"), std::move(hold), cut};
  return out;
}

Result<FetchedContent> Scraper::FetchContent(const Context& ctx, const std::string& url,
                                             size_t max_body) const {
  auto f = fetchContent(ctx, url, "", "", max_body);
  if (!f) return Fail(f.error());
  // No validators were sent, so a 304 makes no sense as an answer. Turning it into an error also
  // guards the dereference of content below.
  if (f->not_modified) {
    return Fail(Errorf("unexpected 304 Not Modified for unconditional fetch of %s", url));
  }
  return std::move(*f->content);
}

Result<FetchedContent> Scraper::FetchContentWithBrowser(const Context& ctx, const std::string& url,
                                                        size_t max_body) {
  auto fc = FetchContent(ctx, url, max_body);
  // Success and every failure other than a 403 end here. On the paths below, fc is kept so that
  // the original 403 can still be returned if the browser can't help.
  if (fc || forbidden(fc.error()) == nullptr) return fc;
  auto conn = getBrowser();
  auto* cf = dynamic_cast<ContentFetcher*>(conn.get());
  // The cast gives null both without a connection and with one that can't fetch raw content;
  // either way the caller gets the 403.
  if (cf == nullptr) return fc;
  ContentFetch r = cf->FetchContent(ctx, url);
  Error err = r.err;
  // The browser must report a 2xx status and deliver content. A failure here is only warned about,
  // and the caller still sees the HTTP 403 as the cause.
  if (!err && (r.status < 200 || r.status > 299 || !r.content)) {
    err = Errorf("browser returned unusable HTTP status %d", r.status);
  }
  if (err) {
    hooks_.warn(Sprintf("warn: browser retry after HTTP 403 failed for %s: %v\n", url, err));
    return fc;
  }
  hooks_.warn(Sprintf("notice: HTTP 403 for %s; fetched with the browser\n", url));
  return std::move(*r.content);
}

// ---- The browser steps -----------------------------------------------------

std::pair<std::string, std::string> Scraper::MaybeBrowserFetch(const Context& ctx,
                                                               const std::string& fetched,
                                                               const std::string& html) {
  // Only a likely shell goes to the browser; a static or ambiguous verdict keeps the HTTP page.
  if (detector_.DetectJSShell(html) != extract::kLikelyShell) {
    return {html, std::string(SourceHTTP)};
  }
  return browserFetchOrWarn(ctx, fetched, html);
}

// Never fails: without a rendered page the caller gets its own HTML back. The returned source
// tells the cases apart, SourceBrowser for a rendering and SourceHTTPShell for a shell that had to
// do.
std::pair<std::string, std::string> Scraper::browserFetchOrWarn(const Context& ctx,
                                                                const std::string& fetched,
                                                                const std::string& html) {
  if (auto conn = getBrowser()) {
    auto rendered = conn->Fetch(ctx, fetched);
    if (rendered) return {std::move(*rendered), std::string(SourceBrowser)};
    hooks_.warn(Sprintf("warn: browser fallback failed for %s: %v\n", fetched, rendered.error()));
    return {html, std::string(SourceHTTPShell)};
  }
  // Separates a configured browser that failed to start from none configured, since the user's
  // next step differs.
  if (browserFailed()) {
    hooks_.warn(Sprintf(
        "warn: %s appears JS-rendered; the browser did not start (see above), so the content "
        "may be incomplete\n",
        fetched));
  } else {
    hooks_.warn(
        Sprintf("warn: %s appears JS-rendered; configure browser for full content\n", fetched));
  }
  return {html, std::string(SourceHTTPShell)};
}

std::optional<std::string> Scraper::browserOnForbidden(const Context& ctx,
                                                       const std::string& fetched,
                                                       const Error& err) {
  // An empty result means the caller should return its own fetch error. It covers errors other
  // than a 403, no browser and a failed retry, of which only the last is warned about here.
  if (forbidden(err) == nullptr) return std::nullopt;
  auto conn = getBrowser();
  if (!conn) return std::nullopt;
  auto html = internal::fetchVerified(ctx, *conn, fetched);
  if (!html) {
    hooks_.warn(
        Sprintf("warn: browser retry after HTTP 403 failed for %s: %v\n", fetched, html.error()));
    return std::nullopt;
  }
  hooks_.warn(Sprintf("notice: HTTP 403 for %s; fetched with the browser\n", fetched));
  return std::move(*html);
}

// ---- Fetch and extract -----------------------------------------------------

Result<std::string> Scraper::extractPDF(const Context& ctx, const std::string& fetched,
                                        const FetchedContent& fc) const {
  auto text = pdf_extractor_->Extract(ctx, fc.body);
  // A PDF keeps its cross-reference table at its end: a cut one rarely
  // opens, and the cut is the cause to name.
  if (!text && fc.cut)
    return Fail(
        Errorf("PDF extraction failed for %s: the body was cut at %d MiB, the size limit, "
               "so the PDF is incomplete: %w",
               fetched, fc.body.size() >> 20, text.error()));
  if (!text) return Fail(Errorf("PDF extraction failed for %s: %w", fetched, text.error()));
  // Warnings do not fail the extraction; they are reported and the Markdown is still returned.
  for (const std::string& w : text->warnings) hooks_.warn(Sprintf("warn: %s: %s\n", fetched, w));
  return std::move(text->markdown);
}

// When parsed is given it must be the parse of this same html. Callers hold the extraction share
// during the call, as none is taken here, and content_hash is left unset.
Result<std::pair<Page, std::string>> Scraper::extractPage(const Context& ctx,
                                                          const std::string& url,
                                                          const std::string& fetched,
                                                          std::string_view html, std::string source,
                                                          const lib::html::Document* parsed) const {
  auto r = extractor_.Extract(ctx, fetched, html, parsed);
  if (!r) return Fail(Errorf("extraction failed for %s: %w", fetched, r.error()));
  Page p = basePage(url, fetched);
  p.title = std::move(r->title);
  p.markdown = std::move(r->markdown);
  return std::pair{std::move(p), std::move(source)};
}

Scraper::Admission::~Admission() {
  // Released by hand because members are destroyed only after this body has run: the budget is
  // thus free for a waiting page before the heap is trimmed.
  share_.Release();
  if (large_) lib::base::ReleaseFreeHeap();
}

// Estimates a parse's memory from the text's length and its count of '<', closing tags and stray
// signs included, without parsing. bytes is the estimate for the whole text; fits is how much of
// it to parse. A budget of 0 sets no limit.
TreeCost EstimateTree(std::string_view html, int64_t budget) {
  TreeCost c;
  c.fits = html.size();
  const char* const start = html.data();
  const char* const end = start + html.size();
  int64_t tags = 0;
  for (const char* p = start; p < end;) {
    const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
    if (lt == nullptr) break;
    p = static_cast<const char*>(lt);
    const auto at = static_cast<size_t>(p - start);
    // The cut falls just before the first '<' whose tag would go over budget. Say a byte costs 2,
    // a tag 100 and the budget is 250, with tags at 0, 10 and 20: the sums are 100, 220 and 340,
    // so fits becomes 20. The scan still runs on, because bytes needs all the tags.
    if (budget > 0 && c.fits == html.size() &&
        static_cast<int64_t>(at) * kTreeBytesPerByte + (tags + 1) * kTreeBytesPerTag > budget)
      c.fits = at;
    tags++;
    p++;
  }
  c.bytes = static_cast<int64_t>(html.size()) * kTreeBytesPerByte + tags * kTreeBytesPerTag;
  if (budget > 0 && c.fits == html.size() && c.bytes > budget)
    c.fits = static_cast<size_t>(budget / kTreeBytesPerByte);
  return c;
}

// Asks for the estimate of the whole text and may wait for it under ctx. The returned object must
// live until the parse and extraction are over, as its destructor gives the share back.
Result<Scraper::Admission> Scraper::admit(const Context& ctx, std::string_view html) const {
  const int64_t whole = hooks_.extract_budget->bytes();
  auto share = hooks_.extract_budget->Acquire(ctx, EstimateTree(html, whole).bytes);
  if (!share) return Fail(share.error());
  return Admission(std::move(*share), html.size() >= kReleaseHeapAfter);
}

// The result is a view into html, which must stay alive and unchanged while it is used. The cost
// is estimated afresh because the text here is decoded, while admit may have seen the raw body.
std::string_view Scraper::parsed(std::string_view html, const std::string& fetched) const {
  const int64_t whole = hooks_.extract_budget->bytes();
  const TreeCost cost = EstimateTree(html, whole);
  if (cost.fits >= html.size()) return html;
  hooks_.warn(
      Sprintf("warn: %s would take about %d MiB to extract, more than the %d MiB its memory budget "
              "holds; only its first %d KiB (of %d KiB) were extracted\n",
              fetched, cost.bytes >> 20, whole >> 20, cost.fits >> 10, html.size() >> 10));
  return html.substr(0, cost.fits);
}

Result<std::pair<Page, std::string>> Scraper::Scrape(const Context& ctx, const std::string& url) {
  const std::string fetched = Rewrite(url);
  auto fc = FetchContent(ctx, fetched);
  if (!fc) {
    // The browser's HTML skips the type check and the shell verdict: it is markup already
    // rendered, and goes straight to admission and extraction.
    if (auto html = browserOnForbidden(ctx, fetched, fc.error())) {
      auto share = admit(ctx, *html);
      if (!share) return Fail(share.error());
      return extractPage(ctx, url, fetched, parsed(*html, fetched), std::string(SourceBrowser));
    }
    return Fail(fc.error());
  }
  const std::string ctype = internal::effectiveContentType(fc->content_type, fc->body);
  if (Error err = internal::checkScrapable(ctype, fetched)) return Fail(err);
  // PDFs and plain text return before admit, since they build no HTML tree and need no extraction
  // share.
  if (ctype == kPDF) {
    auto text = extractPDF(ctx, fetched, *fc);
    if (!text) return Fail(text.error());
    Page p = basePage(url, fetched);
    p.markdown = std::move(*text);
    return std::pair{std::move(p), std::string(SourceHTTP)};
  }
  if (internal::isPlainTextContentType(ctype)) {
    Page p = basePage(url, fetched);
    p.markdown = internal::plainTextMarkdown(HTML(std::move(*fc)));
    return std::pair{std::move(p), std::string(SourceHTTP)};
  }
  // One parse serves the verdict and the extraction.
  // Admitted before the decoded copy is made: a page that waits holds only
  // its body.
  auto share = admit(ctx, fc->body);
  if (!share) return Fail(share.error());
  // The share was declared first, so html and the parsed document are destroyed before it, and the
  // memory is free by the time the share goes back.
  std::string html = HTML(std::move(*fc));
  std::string_view part = parsed(html, fetched);
  auto doc = lib::html::Parse(part);
  if (detector_.DetectJSShellFromDoc(*doc, part) == extract::kLikelyShell) {
    auto [rendered, source] = browserFetchOrWarn(ctx, fetched, html);
    // Equal text means that the browser gave nothing new, so the existing parse still fits and is
    // used again.
    if (rendered == html) return extractPage(ctx, url, fetched, part, std::move(source), doc.get());
    // Drops the shell's tree before the rendered page is parsed, so that the two trees are not in
    // memory together.
    doc.reset();
    return extractPage(ctx, url, fetched, parsed(rendered, fetched), std::move(source));
  }
  return extractPage(ctx, url, fetched, part, std::string(SourceHTTP), doc.get());
}

Result<FetchResult> Scraper::renderedResult(const Context& ctx, const std::string& url,
                                            const std::string& fetched, std::string html) const {
  // Extraction reads a view of html, so html may be moved into raw_html only afterwards. raw_html
  // keeps the whole rendering even where the extraction was cut to the budget.
  auto r = extractor_.Extract(ctx, fetched, parsed(html, fetched));
  if (!r) return Fail(Errorf("extraction failed for %s: %w", fetched, r.error()));
  Page p = basePage(url, fetched);
  p.title = std::move(r->title);
  p.markdown = std::move(r->markdown);
  p.content_hash = ContentHash(p.markdown);
  FetchResult out;
  out.page = std::move(p);
  out.raw_html = std::move(html);
  out.content_type = "text/html";
  out.source = SourceBrowser;
  return out;
}

// An HTTP answer's validators are kept on the page for the next conditional request. A set
// pdf_refusal makes a PDF fail with that error; an empty one lets it be extracted.
Result<FetchResult> Scraper::scrapeConditional(const Context& ctx, const std::string& url,
                                               const std::string& etag,
                                               const std::string& last_modified,
                                               const Error& pdf_refusal) {
  const std::string fetched = Rewrite(url);
  auto f = fetchContent(ctx, fetched, etag, last_modified);
  if (!f) {
    if (auto html = browserOnForbidden(ctx, fetched, f.error())) {
      auto share = admit(ctx, *html);
      if (!share) return Fail(share.error());
      auto r = renderedResult(ctx, url, fetched, std::move(*html));
      // The browser path reports no address after redirects, so the rewritten URL is recorded. The
      // page carries no validators, because the HTTP answer was a 403.
      if (r) r->final_url = fetched;
      return r;
    }
    return Fail(f.error());
  }
  if (f->not_modified) {
    // The page stays empty: a caller must look at not_modified first and go on with the copy it
    // holds.
    FetchResult out;
    out.not_modified = true;
    return out;
  }
  const FetchedContent& fc = *f->content;
  std::string ctype = internal::effectiveContentType(fc.content_type, fc.body);
  if (Error err = internal::checkScrapable(ctype, fetched)) return Fail(err);
  if (ctype == kPDF) {
    // Tested before the extraction, so a caller that refuses PDFs does not pay for one.
    if (pdf_refusal) return Fail(pdf_refusal);
    auto text = extractPDF(ctx, fetched, fc);
    if (!text) return Fail(text.error());
    Page p = basePage(url, fetched);
    p.markdown = std::move(*text);
    p.etag = f->header.Get("ETag");
    p.last_modified = f->header.Get("Last-Modified");
    p.content_hash = ContentHash(p.markdown);
    FetchResult out;
    out.page = std::move(p);
    out.content_type = ctype;
    out.source = SourceHTTP;
    out.final_url = std::move(f->final_url);
    return out;
  }

  FetchResult out;
  out.final_url = std::move(f->final_url);
  auto share = admit(ctx, fc.body);  // before the decoded copy, as in Scrape
  if (!share) return Fail(share.error());
  std::string html = HTML(std::move(*f->content));
  out.source = SourceHTTP;
  if (internal::isPlainTextContentType(ctype)) {
    Page p = basePage(url, fetched);
    // Passes a copy, unlike Scrape, because the unchanged text is still needed for raw_html.
    p.markdown = internal::plainTextMarkdown(html);
    p.etag = f->header.Get("ETag");
    p.last_modified = f->header.Get("Last-Modified");
    p.content_hash = ContentHash(p.markdown);
    out.page = std::move(p);
    out.content_type = std::move(ctype);
    out.raw_html = std::move(html);
    return out;
  }
  std::string_view part = parsed(html, fetched);
  // XML and other markup skip the verdict: js_detection stays empty, the browser is not asked, and
  // the extractor gets no ready document.
  if (internal::isHTMLContentType(ctype)) {
    // One parse serves the verdict and, through Doc, the caller's link
    // discovery. The parser accepts any input.
    std::shared_ptr<const lib::html::Document> doc = lib::html::Parse(part);
    out.js_detection =
        doc ? detector_.DetectJSShellFromDoc(*doc, part) : std::string(extract::kAmbiguous);
    out.doc = std::move(doc);
    if (out.js_detection == extract::kLikelyShell) {
      auto [h, source] = browserFetchOrWarn(ctx, fetched, html);
      if (h != html) {
        html = std::move(h);
        // The assignment above replaced the text that part pointed into, so part must be taken
        // again before anything reads it.
        part = parsed(html, fetched);
      }
      out.source = std::move(source);
      // A shell's document is not handed on, even when the browser failed; the extractor then gets
      // null and works from part alone.
      out.doc.reset();
      if (out.source == SourceBrowser) ctype = "text/html";
    }
  }
  out.content_type = std::move(ctype);

  // The detector's parse serves the extraction too (unless the browser
  // replaced the page).
  auto r = extractor_.Extract(ctx, fetched, part, out.doc.get());
  if (!r) return Fail(Errorf("extraction failed for %s: %w", fetched, r.error()));
  Page p = basePage(url, fetched);
  p.title = std::move(r->title);
  p.markdown = std::move(r->markdown);
  p.etag = f->header.Get("ETag");
  p.last_modified = f->header.Get("Last-Modified");
  p.content_hash = ContentHash(p.markdown);
  out.page = std::move(p);
  // Moved last, since part is a view into html and the extraction above reads it.
  out.raw_html = std::move(html);
  return out;
}

// Finds the title and the verdict from growing pieces of the page, so that a large static page
// need not be parsed whole. Each look overwrites title, so the last one stands.
std::string Scraper::rawLook(std::string_view html, std::string* title) const {
  // The looks reach past the page's title, wherever a large head puts it.
  size_t title_end = 0;
  const size_t reach = std::min(html.size(), kRawTitleReach);
  for (size_t at = html.find('<'); at != std::string_view::npos && at < reach;
       at = html.find('<', at + 1)) {
    if (lib::base::HasPrefixFold(html.substr(at + 1), "/title")) {
      // Eight characters are "</title>". With the tag at 5000, title_end is 5008, and each look
      // below reaches at least that far even if its own size is smaller.
      title_end = std::min(html.size(), at + 8);
      break;
    }
  }
  std::string verdict;
  for (size_t bytes : kRawLooks) {
    const std::string_view look = html.substr(0, std::max(std::min(html.size(), bytes), title_end));
    auto doc = lib::html::Parse(look);
    *title = extract::Title(*doc);
    verdict = detector_.DetectJSShellFromDoc(*doc, look);
    // Only a static verdict is taken from part of a page: any other asks
    // for the next look, and past the last, for the whole page.
    if (verdict == extract::kStatic || look.size() == html.size()) return verdict;
  }
  return detector_.DetectJSShell(html);
}

// Makes no Markdown, so no admission is taken and content_hash stays empty; the page gets its
// title from a light look alone.
Result<FetchResult> Scraper::scrapeRawOnly(const Context& ctx, const std::string& url) {
  const std::string fetched = Rewrite(url);
  auto f = fetchContent(ctx, fetched, "", "");
  FetchResult out;
  out.source = SourceHTTP;
  Page p = basePage(url, fetched);
  if (!f) {
    auto html = browserOnForbidden(ctx, fetched, f.error());
    if (!html) return Fail(f.error());
    p.title = extract::Title(*html);
    out.page = std::move(p);
    out.raw_html = std::move(*html);
    out.content_type = "text/html";
    out.source = SourceBrowser;
    out.final_url = fetched;
    return out;
  }
  if (f->not_modified) {
    out.not_modified = true;
    return out;
  }
  FetchedContent& fc = *f->content;
  std::string ctype = internal::effectiveContentType(fc.content_type, fc.body);
  if (Error err = internal::checkScrapable(ctype, fetched)) return Fail(err);
  // Raw output is text, and a PDF has none to hand over without extraction, so it is refused.
  if (ctype == kPDF) return Fail(ErrRawPDF);
  out.final_url = std::move(f->final_url);
  p.etag = f->header.Get("ETag");
  p.last_modified = f->header.Get("Last-Modified");
  std::string html = HTML(std::move(fc));
  if (!internal::isPlainTextContentType(ctype)) {
    std::string verdict = rawLook(html, &p.title);
    // The verdict on XML is dropped here, which leaves js_detection empty and so keeps the test
    // below from sending XML to the browser.
    if (internal::isHTMLContentType(ctype)) out.js_detection = verdict;
    if (out.js_detection == extract::kLikelyShell) {
      auto [h, source] = browserFetchOrWarn(ctx, fetched, html);
      out.source = std::move(source);
      // Without a rendering the HTTP page keeps its HTML, type and title. With one, all three are
      // replaced together so that they describe the same document.
      if (out.source == SourceBrowser) {
        html = std::move(h);
        ctype = "text/html";
        p.title = extract::Title(html);
      }
    }
  }
  out.content_type = std::move(ctype);
  out.page = std::move(p);
  out.raw_html = std::move(html);
  return out;
}

Result<FetchResult> Scraper::ScrapeConditional(const Context& ctx, const std::string& url,
                                               const std::string& etag,
                                               const std::string& last_modified) {
  // The empty Error stands for no refusal, so PDFs are extracted on this route.
  auto r = scrapeConditional(ctx, url, etag, last_modified, Error());
  // A 304 is an error only when neither validator was given; with one of them it is a proper
  // answer and passes through.
  if (r && r->not_modified && etag.empty() && last_modified.empty()) {
    return Fail(Errorf("unexpected 304 Not Modified for unconditional fetch of %s", Rewrite(url)));
  }
  return r;
}

Result<std::pair<Page, std::string>> Scraper::BrowserScrape(const Context& ctx,
                                                            const std::string& url) {
  const std::string fetched = Rewrite(url);
  // This route sends no HTTP request, so the check that fetchContent makes must be made here
  // before the browser gets the URL.
  if (Error err = ValidateWebURL(fetched)) return Fail(err);
  auto conn = getBrowser();
  if (!conn) return Fail(noBrowserError());
  auto html = conn->Fetch(ctx, fetched);
  if (!html) return Fail(Errorf("browser fetch failed for %s: %w", fetched, html.error()));
  auto share = admit(ctx, *html);
  if (!share) return Fail(share.error());
  auto r = extractor_.Extract(ctx, fetched, parsed(*html, fetched));
  if (!r) return Fail(Errorf("extraction failed for %s: %w", fetched, r.error()));
  Page p = basePage(url, fetched);
  p.title = std::move(r->title);
  p.markdown = std::move(r->markdown);
  p.content_hash = ContentHash(p.markdown);
  // The page's Markdown may come from a part cut to the budget, but the HTML returned beside it is
  // whole.
  return std::pair{std::move(p), std::move(*html)};
}

}  // namespace quarn::scrape
