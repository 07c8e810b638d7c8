#include "crawl/sitemap.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "lib/testkit/server.h"

namespace quarn::crawl {
namespace {

namespace testkit = lib::testkit;
using testkit::Reply;

// gzip at the fastest level: large fixtures stay quick to make.
std::string fastGzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

const std::string kNS = " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"";

TEST(ParseSitemap, ReadsURLSetsAndIndexes) {
  struct Case {
    std::string name, xml;
    bool index;
    std::vector<std::string> locs;
    std::string err;  // the start of the error, when it fails
  } cases[] = {
      {"three urls, one empty",
       "<urlset" + kNS +
           "><url><loc>https://h/a</loc></url><url><loc></loc></url>"
           "<url><lastmod>2020</lastmod><loc>https://h/b</loc></url></urlset>",
       false,
       {"https://h/a", "https://h/b"},
       ""},
      {"no namespace, untrimmed, CDATA, last loc wins",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><urlset><url><loc> https://h/a </loc></url>"
       "<url><loc>x</loc><loc><![CDATA[https://h/c?a=1&b=2]]></loc></url></urlset>",
       false,
       {" https://h/a ", "https://h/c?a=1&b=2"},
       ""},
      {"nested element text does not count",
       "<urlset><url><loc>https://h/<b>bold</b>a</loc></url></urlset>",
       false,
       {"https://h/a"},
       ""},
      {"prefixed namespace",
       "<s:urlset xmlns:s=\"urn:x\"><s:url><s:loc>u</s:loc></s:url></s:urlset>",
       false,
       {"u"},
       ""},
      {"empty urlset", "<urlset" + kNS + "/>", false, {}, ""},
      {"trailing junk ignored",
       "<urlset><url><loc>u</loc></url></urlset><junk<<",
       false,
       {"u"},
       ""},
      {"index",
       "<sitemapindex" + kNS + "><sitemap><loc>https://h/s1.xml</loc></sitemap></sitemapindex>",
       true,
       {"https://h/s1.xml"},
       ""},
      {"index without sitemaps",
       "<sitemapindex" + kNS + "></sitemapindex>",
       false,
       {},
       "expected element type <urlset> but have <sitemapindex>"},
      {"other root", "<html><body/></html>", false, {}, "expected element type <urlset>"},
      {"latin-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><urlset/>",
       false,
       {},
       "xml: encoding \"ISO-8859-1\""},
      {"entity declaration",
       "<!DOCTYPE urlset [<!ENTITY a \"aaaa\">]><urlset><url><loc>&a;</loc></url></urlset>",
       false,
       {},
       "xml: entity declaration"},
      {"malformed", "<urlset><url><loc>u</url></urlset>", false, {}, "XML syntax error on line 1"},
      {"not xml", "plain text", false, {}, "XML syntax error"},
  };
  for (const auto& c : cases) {
    auto doc = parseSitemap(c.xml);
    if (!c.err.empty()) {
      ASSERT_FALSE(doc) << c.name;
      EXPECT_TRUE(doc.error().Message().starts_with(c.err))
          << c.name << ": " << doc.error().Message();
      continue;
    }
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Message();
    EXPECT_EQ(doc->index, c.index) << c.name;
    EXPECT_EQ(doc->locs, c.locs) << c.name;
  }
}

TEST(ParseSitemap, InflatesGzipAndBoundsTheCount) {
  std::string xml = "<urlset>";
  for (int k = 0; k < 100; k++) xml += "<url><loc>https://h/" + std::to_string(k) + "</loc></url>";
  xml += "</urlset>";
  auto doc = parseSitemap(testkit::GzipBytes(xml), 10);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->locs.size(), 10u);
  EXPECT_EQ(doc->locs[9], "https://h/9");
  std::string gz = testkit::GzipBytes(xml);
  EXPECT_FALSE(parseSitemap(gz.substr(0, gz.size() / 2)));
  // A gzip bomb stops at the size bound.
  std::string big(kMaxSitemapXMLBytes + 1, ' ');
  auto bomb = parseSitemap(fastGzip("<urlset>" + big + "</urlset>"));
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().Message().starts_with("gzip: sitemap larger than"))
      << bomb.error().Message();
}

class SitemapFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = std::make_unique<testkit::LoopbackServer>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  static inline std::unique_ptr<testkit::LoopbackServer> shared_;
  testkit::LoopbackServer& srv = *shared_;
  scrape::ScraperPtr scraper = scrape::Scraper::NewWithRewriter("", nullptr);

  Result<std::vector<std::string>> fetch(const std::string& path) {
    SitemapReader r(*scraper);
    return r.fetchSitemap(Background(), srv.Url(path));
  }
  std::string index(const std::vector<std::string>& paths) {
    std::string x = "<sitemapindex" + kNS + ">";
    for (const auto& p : paths) x += "<sitemap><loc>" + srv.Url(p) + "</loc></sitemap>";
    return x + "</sitemapindex>";
  }
};

TEST_F(SitemapFetch, FollowsIndexesAndSkipsFailingChildren) {
  srv.Get("/index.xml", Reply::Text(index({"/a.xml", "/gone.xml", "/b.xml.gz", "/bad.xml"})));
  srv.Get("/a.xml", Reply::Text("<urlset><url><loc>https://h/1</loc></url></urlset>"));
  Reply gz;
  gz.body = testkit::GzipBytes("<urlset><url><loc>https://h/2</loc></url></urlset>");
  gz.content_type = "application/gzip";
  srv.Get("/b.xml.gz", gz);
  srv.Get("/bad.xml", Reply::Text("<urlset>"));
  auto urls = fetch("/index.xml");
  ASSERT_TRUE(urls) << urls.error().Message();
  EXPECT_EQ(*urls, (std::vector<std::string>{"https://h/1", "https://h/2"}));

  // A whole index that fails is empty, not an error; the top document's
  // own failure is.
  srv.Get("/dead.xml", Reply::Text(index({"/gone1.xml", "/gone2.xml"})));
  auto none = fetch("/dead.xml");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto top = fetch("/bad.xml");
  ASSERT_FALSE(top);
  EXPECT_TRUE(top.error().Message().starts_with("failed to parse sitemap XML: XML syntax error"))
      << top.error().Message();
  EXPECT_EQ(fetch("/gone.xml").error().Message(), "HTTP 404 for " + srv.Url("/gone.xml"));
}

TEST_F(SitemapFetch, ReadsEachDocumentOnce) {
  // An index that lists itself and a sibling twice, and a chain deeper than
  // the nesting bound.
  srv.ClearRequests();
  srv.Get("/loop.xml", Reply::Text(index({"/loop.xml", "/leaf.xml", "/loop.xml", "/leaf.xml"})));
  srv.Get("/leaf.xml", Reply::Text("<urlset><url><loc>https://h/x</loc></url></urlset>"));
  auto urls = fetch("/loop.xml");
  ASSERT_TRUE(urls);
  EXPECT_EQ(*urls, std::vector<std::string>{"https://h/x"});
  EXPECT_EQ(srv.RequestsTo("/loop.xml").size(), 1u);
  EXPECT_EQ(srv.RequestsTo("/leaf.xml").size(), 1u);

  for (int k = 0; k < 6; k++)
    srv.Get("/n" + std::to_string(k) + ".xml",
            Reply::Text(index({"/n" + std::to_string(k + 1) + ".xml"})));
  srv.Get("/n6.xml", Reply::Text("<urlset><url><loc>https://h/deep</loc></url></urlset>"));
  auto deep = fetch("/n0.xml");
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->empty());
  EXPECT_EQ(srv.RequestsTo("/n4.xml").size(), 0u);
}

}  // namespace
}  // namespace quarn::crawl
