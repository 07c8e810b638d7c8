/*
 * Checks how sitemap XML becomes a list of page addresses, first on text in memory and then over
 * HTTP. The ParseSitemap tests call parseSitemap directly on plain or gzipped text and look at the
 * addresses, the index and cut flags, and the error text. The SitemapFetch tests serve documents
 * from a loopback server and run a SitemapReader on them, collecting its warnings and failed
 * children through callbacks. That server is shared by the fixture's tests, so recorded requests
 * and the fallback handler outlive a single test, while the scraper and the collected messages are
 * new for each.
 */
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
  // In zlib, adding 16 to the window bits (15, the largest window) selects a gzip header and
  // trailer instead of the zlib ones.
  deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream, since the bound depends on its settings. With that
  // much room, one deflate call with Z_FINISH can write the whole stream and no loop is needed.
  std::string out(deflateBound(&zs, data.size()), '\0');
  // zlib declares next_in without const by default but only reads through it, so the cast does not
  // let the caller's data change.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // The bound is usually larger than the result; without the cut, zero bytes would follow the gzip
  // trailer.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Starts with a space so that it can follow a tag name directly, as in "<urlset" + kNS + ">".
const std::string kNS = " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"";

TEST(ParseSitemap, ReadsURLSetsAndIndexes) {
  // Each row is one document. A row with an empty err must parse, and its index and locs are then
  // compared in full; a row with an err must fail, and its index and locs are not looked at. An
  // index that lists no sitemap belongs to the failing rows, with the error of a document that
  // should have been a urlset.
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
      {"no namespace, CDATA, last loc wins",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><urlset><url><loc>https://h/a</loc></url>"
       "<url><loc>x</loc><loc><![CDATA[https://h/c?a=1&b=2]]></loc></url></urlset>",
       false,
       {"https://h/a", "https://h/c?a=1&b=2"},
       ""},
      {"white space around the text trimmed, white space alone is empty",
       "<urlset><url><loc> https://h/a </loc></url><url><loc>\n    https://h/b\n  </loc></url>"
       "<url><loc>\t\r\n</loc></url><url><loc>\n  <![CDATA[https://h/c]]>\n</loc></url></urlset>",
       false,
       {"https://h/a", "https://h/b", "https://h/c"},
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
    // Called without a count limit, so the parser's default applies.
    auto doc = parseSitemap(c.xml);
    if (!c.err.empty()) {
      ASSERT_FALSE(doc) << c.name;
      // Only the start is compared, which leaves the rest of the message free: the "not xml" row
      // accepts any syntax error, while "malformed" also fixes the line number.
      EXPECT_TRUE(doc.error().Message().starts_with(c.err))
          << c.name << ": " << doc.error().Message();
      continue;
    }
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Message();
    EXPECT_EQ(doc->index, c.index) << c.name;
    EXPECT_EQ(doc->locs, c.locs) << c.name;
  }
}

// Sitemaps with image, news and video extension blocks beside each <loc>, in
// the pretty-printed layout the protocol's own examples use and compacted.
TEST(ParseSitemap, ReadsOnlyTheLocOfEntriesWithExtensionBlocks) {
  // Binds the three extension prefixes, so that image:loc is an element named loc in another
  // namespace than the sitemap's own.
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset" + kNS +
                           "\n  xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\""
                           "\n  xmlns:news=\"http://www.google.com/schemas/sitemap-news/0.9\""
                           "\n  xmlns:video=\"http://www.google.com/schemas/sitemap-video/1.1\">\n";
  // The entries hold addresses that must not be picked up: image:loc shares the local name loc,
  // and the video entry has three more elements whose text is an address.
  const std::string pretty[] = {
      "  <url>\n    <loc>https://example.com/sample1.html</loc>\n    <image:image>\n"
      "      <image:loc>https://example.com/image.jpg</image:loc>\n    </image:image>\n"
      "    <image:image>\n      <image:loc>https://example.com/photo.jpg</image:loc>\n"
      "    </image:image>\n  </url>\n",
      "  <url>\n    <loc>https://example.com/business/article55.html</loc>\n    <news:news>\n"
      "      <news:publication>\n        <news:name>The Example Times</news:name>\n"
      "        <news:language>en</news:language>\n      </news:publication>\n"
      "      <news:publication_date>2008-12-23</news:publication_date>\n"
      "      <news:title>Companies A, B in Merger Talks</news:title>\n    </news:news>\n"
      "  </url>\n",
      "  <url>\n    <loc>https://example.com/videos/some_video_landing_page.html</loc>\n"
      "    <video:video>\n"
      "      <video:thumbnail_loc>https://example.com/thumbs/123.jpg</video:thumbnail_loc>\n"
      "      <video:title>Grilling steaks for summer</video:title>\n"
      "      <video:content_loc>https://example.com/video123.mp4</video:content_loc>\n"
      "      <video:player_loc>https://example.com/videoplayer.php?video=123</video:player_loc>\n"
      "    </video:video>\n  </url>\n",
  };
  // Runs parallel to pretty: want[j] is the <loc> of pretty[j], which the loop below relies on.
  const std::vector<std::string> want = {
      "https://example.com/sample1.html",
      "https://example.com/business/article55.html",
      "https://example.com/videos/some_video_landing_page.html",
  };
  // Each block alone and all three together, pretty-printed and compacted
  // (white space between elements removed); the <loc> may also come last.
  auto compact = [](std::string x) {
    std::string out;
    // True from a '>' up to the next '<', that is, outside a tag. Line breaks between the
    // attributes of the urlset tag are therefore kept.
    bool between = false;
    for (char ch : x) {
      if (ch == '>') between = true;
      if (ch == '<') between = false;
      // Drops a blank only while the last character kept is '>'. In ">\n    <loc>" the whole run
      // goes, but in "<news:name>The Example Times" the 'T' ends the run and the later spaces
      // stay. out is not empty here, because the '>' that set between was appended first.
      if (between && (ch == '\n' || ch == ' ') && out.back() == '>') continue;
      out += ch;
    }
    return out;
  };
  // k = 0, 1 and 2 take the one entry with that number; k = 3 takes all three.
  for (int k = 0; k <= 3; k++) {
    std::string body = head;
    std::vector<std::string> locs;
    for (int j = 0; j < 3; j++) {
      if (k < 3 && j != k) continue;
      body += pretty[j];
      locs.push_back(want[j]);
    }
    body += "</urlset>\n";
    // The same addresses are expected from both layouts, so white space between elements must not
    // matter.
    for (const auto& xml : {body, compact(body)}) {
      auto doc = parseSitemap(xml);
      ASSERT_TRUE(doc) << xml << ": " << doc.error().Message();
      EXPECT_EQ(doc->locs, locs) << xml;
    }
  }
  // Here the image address comes before the page's own, so a parser that took the first loc it met
  // would return the wrong one.
  auto last = parseSitemap(
      "<urlset><url><image:image xmlns:image=\"urn:i\"><image:loc>https://h/i.jpg</image:loc>"
      "</image:image>\n<loc>https://h/p</loc>\n</url></urlset>");
  ASSERT_TRUE(last) << last.error().Message();
  EXPECT_EQ(last->locs, std::vector<std::string>{"https://h/p"});
}

TEST(ParseSitemap, InflatesGzipAndBoundsTheCount) {
  std::string xml = "<urlset>";
  for (int k = 0; k < 100; k++) xml += "<url><loc>https://h/" + std::to_string(k) + "</loc></url>";
  xml += "</urlset>";
  auto doc = parseSitemap(testkit::GzipBytes(xml), 10);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->locs.size(), 10u);
  EXPECT_EQ(doc->locs[9], "https://h/9");
  EXPECT_TRUE(doc->cut);
  // The edge of the limit: exactly 100 entries under a limit of 100 lose nothing, so cut stays
  // false. This call also passes the XML uncompressed.
  EXPECT_FALSE(parseSitemap(xml, 100)->cut);
  std::string gz = testkit::GzipBytes(xml);
  // Half a gzip stream must be an error, not a shorter list of addresses.
  EXPECT_FALSE(parseSitemap(gz.substr(0, gz.size() / 2)));
  // A gzip bomb stops at the size bound.
  std::string big(kMaxSitemapXMLBytes + 1, ' ');
  // The blanks alone exceed the bound by one byte, while the compressed input is tiny, so the
  // limit has to be applied to the inflated size. The "gzip:" prefix shows that the refusal comes
  // from inflating and not from the XML parser.
  auto bomb = parseSitemap(fastGzip("<urlset>" + big + "</urlset>"));
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().Message().starts_with("gzip: sitemap larger than"))
      << bomb.error().Message();
}

// Serves sitemaps from one loopback server and records what the reader reports. GoogleTest makes a
// new fixture object for each test, but the server lives from SetUpTestSuite to TearDownTestSuite.
// A test that counts requests or sets the fallback must therefore clear or restore that state
// itself.
class SitemapFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = std::make_unique<testkit::LoopbackServer>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  static inline std::unique_ptr<testkit::LoopbackServer> shared_;
  // Binding the reference here is valid because SetUpTestSuite runs before the first fixture
  // object is built.
  testkit::LoopbackServer& srv = *shared_;
  scrape::ScraperPtr scraper = scrape::Scraper::NewWithRewriter("", nullptr);

  std::vector<std::string> warnings;  // of the last fetch
  std::vector<std::string> failed;    // its failed children, "URL: error"

  // Reads one top document with a new SitemapReader, so nothing a reader holds passes from one
  // call to the next. Both lists are emptied first, so checks after a call see only that call's
  // messages; the callbacks write to them through this.
  Result<std::vector<std::string>> fetch(const std::string& path) {
    warnings.clear();
    failed.clear();
    SitemapReader r(
        *scraper, [this](const std::string& w) { warnings.push_back(w); },
        [this](const std::string& url, const Error& e) {
          failed.push_back(url + ": " + e.Message());
        });
    return r.fetchSitemap(Background(), srv.Url(path));
  }
  // Builds an index listing the given paths as absolute addresses on the test server. They are
  // inserted without XML escaping, so a path must not contain '&' or '<'.
  std::string index(const std::vector<std::string>& paths) {
    std::string x = "<sitemapindex" + kNS + ">";
    for (const auto& p : paths) x += "<sitemap><loc>" + srv.Url(p) + "</loc></sitemap>";
    return x + "</sitemapindex>";
  }
};

TEST_F(SitemapFetch, FollowsIndexesAndSkipsFailingChildren) {
  // No route is set for /gone.xml, which makes it the child that answers 404.
  srv.Get("/index.xml", Reply::Text(index({"/a.xml", "/gone.xml", "/b.xml.gz", "/bad.xml"})));
  srv.Get("/a.xml", Reply::Text("<urlset><url><loc>https://h/1</loc></url></urlset>"));
  Reply gz;
  // The body is itself a gzip file, as a .xml.gz sitemap is served, and the reader has to unpack
  // it.
  gz.body = testkit::GzipBytes("<urlset><url><loc>https://h/2</loc></url></urlset>");
  gz.content_type = "application/gzip";
  srv.Get("/b.xml.gz", gz);
  // The urlset is never closed, so the download succeeds and the parsing fails.
  srv.Get("/bad.xml", Reply::Text("<urlset>"));
  auto urls = fetch("/index.xml");
  ASSERT_TRUE(urls) << urls.error().Message();
  // The addresses keep the order of the index, with the failing children between them simply left
  // out.
  EXPECT_EQ(*urls, (std::vector<std::string>{"https://h/1", "https://h/2"}));
  // Each failed child is told once, with its error.
  ASSERT_EQ(failed.size(), 2u);
  // The address appears twice: fetch() puts it in front, and the HTTP error names it again.
  EXPECT_EQ(failed[0], srv.Url("/gone.xml") + ": HTTP 404 for " + srv.Url("/gone.xml"));
  EXPECT_TRUE(failed[1].starts_with(srv.Url("/bad.xml") + ": failed to parse sitemap XML: "))
      << failed[1];

  // A whole index that fails is empty, not an error; the top document's
  // own failure is.
  srv.Get("/dead.xml", Reply::Text(index({"/gone1.xml", "/gone2.xml"})));
  auto none = fetch("/dead.xml");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Counts the two children of /dead.xml alone, since fetch() cleared the earlier failures.
  EXPECT_EQ(failed.size(), 2u);
  // The same broken document was only a reported child above; as the top document it makes the
  // fetch itself fail.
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
  // The index appears in its own list, so a reader that did not remember what it had read would go
  // round without end.
  srv.Get("/loop.xml", Reply::Text(index({"/loop.xml", "/leaf.xml", "/loop.xml", "/leaf.xml"})));
  srv.Get("/leaf.xml", Reply::Text("<urlset><url><loc>https://h/x</loc></url></urlset>"));
  auto urls = fetch("/loop.xml");
  ASSERT_TRUE(urls);
  EXPECT_EQ(*urls, std::vector<std::string>{"https://h/x"});
  // The counts are exact because the requests of earlier tests were cleared at the start.
  EXPECT_EQ(srv.RequestsTo("/loop.xml").size(), 1u);
  EXPECT_EQ(srv.RequestsTo("/leaf.xml").size(), 1u);
  // The message is built only when the check fails, so failed[0] is not touched while the list is
  // empty.
  EXPECT_TRUE(failed.empty()) << "an entry listed again is no failure: " << failed[0];

  // Makes a chain in which /n0.xml lists /n1.xml and so on up to /n6.xml, the only one holding a
  // page. Starting at /n0.xml, the reader gets down to /n3.xml, three levels below, and names it
  // in the warning; /n4.xml is not requested, so the page is not found.
  for (int k = 0; k < 6; k++)
    srv.Get("/n" + std::to_string(k) + ".xml",
            Reply::Text(index({"/n" + std::to_string(k + 1) + ".xml"})));
  srv.Get("/n6.xml", Reply::Text("<urlset><url><loc>https://h/deep</loc></url></urlset>"));
  auto deep = fetch("/n0.xml");
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->empty());
  EXPECT_TRUE(failed.empty()) << "a bound is told as a warning, not as a failure";
  EXPECT_EQ(srv.RequestsTo("/n4.xml").size(), 0u);
  // Comparing the whole list also shows that the bound is reported once.
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "sitemap index " + srv.Url("/n3.xml") +
                " is nested more than 3 levels deep: the sitemaps it lists (1) are not read"});
  // The operands run left to right, so warnings is read after this fetch has replaced its content.
  EXPECT_TRUE(fetch("/loop.xml") && warnings.empty()) << "a repeated entry is no bound";
}

// An index of 2,000 sitemaps is read up to the document bound (the index
// and 999 children), and the sitemaps it leaves unread are told.
TEST_F(SitemapFetch, WarnsWhenTheDocumentBoundStopsAnIndex) {
  std::vector<std::string> children;
  for (int k = 0; k < 2000; k++) children.push_back("/c/" + std::to_string(k) + ".xml");
  srv.Get("/many.xml", Reply::Text(index(children)));
  srv.Fallback([](const testkit::RecordedRequest& r) {
    return Reply::Text("<urlset><url><loc>https://h" + r.path + "</loc></url></urlset>");
  });
  auto urls = fetch("/many.xml");
  // Puts the 404 answer back on the shared server. It comes before the first ASSERT because a
  // failing ASSERT leaves the test at once and would let the other handler reach later tests.
  srv.Fallback([](const testkit::RecordedRequest&) { return Reply::Status(404); });
  ASSERT_TRUE(urls) << urls.error().Message();
  // The index takes one place of the 1000, leaving 999 for /c/0.xml to /c/998.xml; the first child
  // left out is thus /c/999.xml, the one the warning names.
  EXPECT_EQ(urls->size(), kMaxSitemapDocuments - 1);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "a crawl reads at most 1000 sitemaps: " + srv.Url("/c/999.xml") +
                          " and the sitemaps listed after it are not read"});
}

// The protocol allows 50 MB of XML: a document beyond the page body cap is
// read whole, one beyond the sitemap bound is refused by name, not cut.
TEST_F(SitemapFetch, ReadsDocumentsUpToTheSitemapBound) {
  std::string xml = "<urlset" + kNS + ">";
  // A thousandth of the page cap plus 100 bytes, repeated 1100 times, passes the cap by about a
  // tenth whatever its value.
  const std::string pad(scrape::kMaxBodyBytes / 1000 + 100, ' ');
  for (int k = 0; k < 1100; k++)
    xml += "<url><loc>https://h/" + std::to_string(k) + "</loc></url>" + pad;
  xml += "</urlset>";
  // Guards the premise: a document below the cap would pass the checks that follow without testing
  // anything.
  ASSERT_GT(xml.size(), scrape::kMaxBodyBytes);
  srv.Get("/big.xml", Reply::Text(xml));
  auto urls = fetch("/big.xml");
  ASSERT_TRUE(urls) << urls.error().Message();
  ASSERT_EQ(urls->size(), 1100u);
  // The last entry lies beyond the page cap, so finding it shows that the tail was read too.
  EXPECT_EQ(urls->back(), "https://h/1099");

  // The blanks alone fill the sitemap bound, and the two tags add 17 bytes beyond it.
  srv.Get("/huge.xml",
          Reply::Text("<urlset>" + std::string(kMaxSitemapXMLBytes, ' ') + "</urlset>"));
  auto huge = fetch("/huge.xml");
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().Message().find("sitemap larger than"), std::string::npos)
      << huge.error().Message();
}

}  // namespace
}  // namespace quarn::crawl
