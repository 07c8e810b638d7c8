#include "crawl/sitemap.h"

#include <expat.h>
#include <zlib.h>

#include <memory>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::crawl {

namespace base = lib::base;
using base::Errorf;
using base::NewError;
using base::Sprintf;

namespace {

// A document left unread on purpose: listed again, or past the document
// bound (which warns by itself). Neither is a failure of the child.
const Error errNotRead = NewError("sitemap not read");

bool isGzip(std::string_view b) {
  return b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0x1f &&
         static_cast<unsigned char>(b[1]) == 0x8b;
}

// The inflated bytes of a gzip stream, at most kMaxSitemapXMLBytes.
quarn::Result<std::string> gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return base::Fail(NewError("gzip: cannot initialise"));
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    size_t got = sizeof buf - zs.avail_out;
    if (out.size() + got > kMaxSitemapXMLBytes)
      return base::Fail(Errorf("gzip: sitemap larger than %d bytes", kMaxSitemapXMLBytes));
    out.append(buf, got);
    if (rc == Z_STREAM_END) return out;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) return base::Fail(NewError("gzip: unexpected EOF"));
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      return base::Fail(Errorf("gzip: %s", zs.msg ? zs.msg : "invalid data"));
  }
}

// The local part of a name that expat gives as "uri\x01local".
std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  size_t sep = n.rfind('\x01');
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

struct parseState {
  XML_Parser p = nullptr;
  int depth = 0;  // open elements
  std::string root;
  bool index = false;
  int entries = 0;  // <sitemap> or <url> children of the root
  bool in_entry = false;
  bool in_loc = false;  // inside the <loc> element of an entry (at depth 3)
  bool entry_has_loc = false;
  std::string loc;
  std::vector<std::string> locs;
  size_t max_locs = 0;
  bool cut = false;   // a location beyond max_locs was left out
  Error err;          // set by a handler that stopped the parser
  bool done = false;  // the root element ended

  void fail(Error e) {
    if (!err) err = std::move(e);
    XML_StopParser(p, XML_FALSE);
  }
  void endEntry() {
    std::string_view text = base::TrimSpace(loc);
    if (entry_has_loc && !text.empty()) {
      if (locs.size() < max_locs)
        locs.emplace_back(text);
      else
        cut = true;
    }
    loc.clear();
    entry_has_loc = false;
  }
};

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char**) {
  auto* s = static_cast<parseState*>(ud);
  std::string_view local = localName(name);
  s->depth++;
  if (s->depth == 1) {
    s->root = std::string(local);
    s->index = local == "sitemapindex";
    return;
  }
  if (s->depth == 2) {
    std::string_view want = s->index ? "sitemap" : "url";
    if (local == want) {
      s->in_entry = true;
      s->entries++;
    }
    return;
  }
  if (s->depth == 3 && s->in_entry && local == "loc") {
    s->in_loc = true;
    s->entry_has_loc = true;
    s->loc.clear();  // a repeated <loc> takes the last one
  }
}

void XMLCALL onEnd(void* ud, const XML_Char*) {
  auto* s = static_cast<parseState*>(ud);
  if (s->depth == 3) s->in_loc = false;  // the <loc>, or a sibling such as <image:image>, ends
  if (s->depth == 2 && s->in_entry) {
    s->endEntry();
    s->in_entry = false;
  }
  s->depth--;
  if (s->depth == 0) {
    s->done = true;
    XML_StopParser(s->p, XML_FALSE);  // content after the root is ignored
  }
}

void XMLCALL onText(void* ud, const XML_Char* text, int len) {
  auto* s = static_cast<parseState*>(ud);
  // Only the <loc>'s own text: elements nested in it, and extension blocks
  // beside it (<image:image>, <news:news>, <video:video>), do not count.
  if (s->in_loc && s->depth == 3) s->loc.append(text, static_cast<size_t>(len));
}

void XMLCALL onXmlDecl(void* ud, const XML_Char*, const XML_Char* encoding, int) {
  auto* s = static_cast<parseState*>(ud);
  if (encoding && !base::EqualFold(encoding, "utf-8") && !base::EqualFold(encoding, "utf8"))
    s->fail(Errorf("xml: encoding %q declared but only UTF-8 is supported", encoding));
}

void XMLCALL onEntityDecl(void* ud, const XML_Char* name, int, const XML_Char*, int,
                          const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<parseState*>(ud)->fail(Errorf("xml: entity declaration %q is not supported", name));
}

}  // namespace

quarn::Result<sitemapDoc> parseSitemap(std::string_view body, size_t max_locs) {
  std::string inflated;
  if (isGzip(body)) {
    auto g = gunzip(body);
    if (!g) return base::Fail(g.error());
    inflated = std::move(*g);
    body = inflated;
  }
  if (body.size() > kMaxSitemapXMLBytes)
    return base::Fail(Errorf("sitemap larger than %d bytes", kMaxSitemapXMLBytes));

  parseState s;
  s.max_locs = max_locs;
  s.p = XML_ParserCreateNS(nullptr, '\x01');
  if (!s.p) return base::Fail(NewError("xml: cannot create parser"));
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> guard(s.p,
                                                                                 XML_ParserFree);
  XML_SetUserData(s.p, &s);
  XML_SetElementHandler(s.p, onStart, onEnd);
  XML_SetCharacterDataHandler(s.p, onText);
  XML_SetXmlDeclHandler(s.p, onXmlDecl);
  XML_SetEntityDeclHandler(s.p, onEntityDecl);
  XML_SetParamEntityParsing(s.p, XML_PARAM_ENTITY_PARSING_NEVER);

  XML_Status st = XML_Parse(s.p, body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (s.err) return base::Fail(s.err);
  if (st == XML_STATUS_ERROR && !s.done) {
    return base::Fail(Errorf("XML syntax error on line %d: %s",
                             static_cast<int64_t>(XML_GetCurrentLineNumber(s.p)),
                             XML_ErrorString(XML_GetErrorCode(s.p))));
  }
  if (!s.done) return base::Fail(NewError("XML syntax error: unexpected EOF"));
  sitemapDoc doc;
  if (s.index && s.entries > 0) {
    doc.index = true;
  } else if (s.root != "urlset") {
    return base::Fail(Errorf("expected element type <urlset> but have <%s>", s.root));
  }
  doc.locs = std::move(s.locs);
  doc.cut = s.cut;
  return doc;
}

quarn::Result<std::string> SitemapReader::fetchBody(const Context& ctx, const std::string& url) {
  // One byte over the bound, so that a larger document is refused by name
  // rather than cut into XML that does not parse.
  auto fc = scraper_.FetchContentWithBrowser(ctx, scraper_.Rewrite(url), kMaxSitemapXMLBytes + 1);
  if (!fc) return base::Fail(fc.error());
  return std::move(fc->body);
}

quarn::Result<std::vector<std::string>> SitemapReader::fetchSitemap(const Context& ctx,
                                                                    const std::string& url) {
  return fetchAt(ctx, url, 0);
}

quarn::Result<std::vector<std::string>> SitemapReader::fetchAt(const Context& ctx,
                                                               const std::string& url,
                                                               int nesting) {
  // Each document is read once per crawl: an index that lists itself or
  // its siblings again adds nothing.
  if (!read_.insert(scraper_.Rewrite(url)).second)
    return base::Fail(Errorf("%w: %s already read", errNotRead, url));
  if (read_.size() > kMaxSitemapDocuments) {
    warnOnce(told_documents_,
             Sprintf("a crawl reads at most %d sitemaps: %s and the sitemaps listed after it "
                     "are not read",
                     kMaxSitemapDocuments, url));
    return base::Fail(Errorf("%w: more than %d sitemaps", errNotRead, kMaxSitemapDocuments));
  }
  auto body = fetchBody(ctx, url);
  if (!body) return base::Fail(body.error());
  auto doc = parseSitemap(*body, kMaxSitemapURLs - urls_);
  if (!doc) return base::Fail(Errorf("failed to parse sitemap XML: %w", doc.error()));
  if (doc->cut) warnURLBound(url);
  if (!doc->index) {
    urls_ += doc->locs.size();
    return std::move(doc->locs);
  }
  std::vector<std::string> out;
  if (nesting + 1 > kMaxSitemapNesting) {
    warnOnce(told_nesting_,
             Sprintf("sitemap index %s is nested more than %d levels deep: the sitemaps it "
                     "lists (%d) are not read",
                     url, kMaxSitemapNesting, doc->locs.size()));
    return out;
  }
  for (const auto& child : doc->locs) {
    if (ctx.Done()) break;
    if (urls_ >= kMaxSitemapURLs) {
      warnURLBound(child);
      break;
    }
    auto got = fetchAt(ctx, child, nesting + 1);
    if (!got) {  // a failing child is skipped, and told
      if (child_failed_ && !ctx.Done() && !base::Is(got.error(), errNotRead))
        child_failed_(child, got.error());
      continue;
    }
    out.insert(out.end(), got->begin(), got->end());
  }
  return out;
}

void SitemapReader::warnOnce(bool& told, const std::string& message) {
  if (told) return;
  told = true;
  if (warn_) warn_(message);
}

void SitemapReader::warnURLBound(const std::string& url) {
  warnOnce(told_urls_, Sprintf("a crawl takes at most %d URLs from sitemaps: the rest, from %s on, "
                               "are left out",
                               kMaxSitemapURLs, url));
}

}  // namespace quarn::crawl
