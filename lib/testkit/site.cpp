#include "lib/testkit/site.h"

#include <charconv>

namespace quarn::lib::testkit {

namespace {

const char* kWords[] = {"river",  "market",  "bridge",  "ferry",   "lantern", "harbour", "orchard",
                        "meadow", "quarry",  "signal",  "timber",  "valley",  "winter",  "copper",
                        "garden", "station", "archive", "furnace", "canal",   "beacon"};

std::string paragraph(int seed, int words) {
  std::string p;
  unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
  for (int k = 0; k < words; k++) {
    x = x * 1103515245u + 12345u;
    if (k) p += (k % 12 == 0) ? ". " : " ";
    p += kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return p + ".";
}

std::string other(const LoopbackServer& srv, const std::string& path) {
  return "http://localhost:" + std::to_string(srv.Port()) + path;
}

std::string sitemapOf(const LoopbackServer& srv, int from, int to) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset "
      "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (int i = from; i < to; i++)
    x += "<url><loc>" + srv.Url("/n/" + std::to_string(i)) + "</loc></url>\n";
  return x + "</urlset>\n";
}

}  // namespace

int GeneratedSite::TreePagesWithin(int depth) const {
  long long count = 0, level = 1;
  for (int d = 0; d <= depth && count < pages; d++) {
    count += level;
    level *= 4;
  }
  return static_cast<int>(std::min<long long>(count, pages));
}

std::string GeneratedSite::Page(const LoopbackServer& srv, int i) const {
  std::string id = std::to_string(i);
  std::string links;
  for (int c = 4 * i + 1; c <= 4 * i + 4 && c < pages; c++)
    links +=
        "<li><a href=\"/n/" + std::to_string(c) + "\">Child " + std::to_string(c) + "</a></li>";
  links +=
      "<li><a href=\"/n/0\">Home</a></li><li><a href=\"#top\">Top</a></li>"
      "<li><a href=\"/n/" +
      id +
      "#section\">Section</a></li>"
      "<li><a href=\"" +
      other(srv, "/n/" + id) +
      "\">Mirror</a></li>"
      "<li><a href=\"mailto:site@example.com\">Mail</a></li>";
  if (i == 0)
    links +=
        "<li><a href=\"/slow\">Slow</a></li><li><a href=\"/missing\">Missing</a></li>"
        "<li><a href=\"/away\">Away</a></li>";
  return "<!doctype html><html><head><title>Node " + id + "</title></head><body><nav><ul>" + links +
         "</ul></nav><article><h1>Node " + id + "</h1><p>" + paragraph(i, 60) + "</p><p>" +
         paragraph(i + 7919, 50) + "</p></article><footer>Generated site</footer></body></html>";
}

void GeneratedSite::Install(LoopbackServer& srv) const {
  GeneratedSite site = *this;
  LoopbackServer* s = &srv;
  srv.Fallback([site, s](const RecordedRequest& req) -> Reply {
    const std::string& p = req.path;
    if (p.starts_with("/n/")) {
      int i = -1;
      auto [end, ec] = std::from_chars(p.data() + 3, p.data() + p.size(), i);
      if (ec != std::errc() || end != p.data() + p.size() || i < 0 || i >= site.pages)
        return Reply::Status(404, "no such node");
      return Reply::Html(site.Page(*s, i));
    }
    if (p == "/slow")
      return Reply::Html("<html><head><title>Slow</title></head><body><article><p>" +
                         paragraph(1, 40) + "</p></article></body></html>")
          .Slow(64, std::chrono::milliseconds(30));
    if (p == "/away") return Reply::Redirect(other(*s, "/n/1"));
    if (p == "/sitemap.xml")
      return Reply::Text(
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sitemapindex "
                 "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
                 "<sitemap><loc>" +
                 s->Url("/sitemap-1.xml") +
                 "</loc></sitemap>"
                 "<sitemap><loc>" +
                 s->Url("/sitemap-2.xml.gz") +
                 "</loc></sitemap>"
                 "<sitemap><loc>" +
                 s->Url("/sitemap.xml") +
                 "</loc></sitemap>"
                 "</sitemapindex>\n")
          .Gzip();
    if (p == "/sitemap-1.xml") return Reply::Text(sitemapOf(*s, 0, std::min(500, site.pages)));
    if (p == "/sitemap-2.xml.gz") {
      Reply r;
      r.body = GzipBytes(sitemapOf(*s, std::min(500, site.pages), std::min(1000, site.pages)));
      r.content_type = "application/x-gzip";
      return r;
    }
    return Reply::Status(404, "not found");
  });
}

}  // namespace quarn::lib::testkit
