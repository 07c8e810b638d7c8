/*
 * Runs Server::handleScrape in process against a loopback web site and checks the pages, warnings
 * and error texts an agent would get. The fixture's server has no browser and reads its settings
 * from a test home, so the cases that share it start from the same state. Suites that need another
 * answer budget, an unusable tags path or replies held back build their own server and close it
 * themselves. Unless a test sets no_cache, a second call for the same URL may be answered from the
 * page cache, and some tests count on that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "mcp/server.h"
#include "settings/config.h"

namespace quarn::mcp {
namespace {

using lib::testkit::Reply;

// The text begins with the 15 characters of the doctype, directly followed by the html tag. The
// raw HTML test depends on this: its limit of 18 has to fall inside that tag. The title and the
// heading are both "Field Notes", which is the title the tests look for.
const char* kArticle = R"(<!doctype html><html><head><title>Field Notes</title></head><body>
<nav><a href="/">Home</a></nav>
<article><h1>Field Notes</h1>
<p>The river rose three feet overnight and the ferry stopped running before dawn, so the
market traders crossed by the old stone bridge further upstream, carrying their baskets.</p>
<p>By noon the water had fallen again and the ferry resumed its crossings, although the
landing stage on the north bank stayed under a hand's width of brown water all afternoon.</p>
<p class="keep">Nobody could remember a spring flood this early in the year.</p>
</article></body></html>)";

// The body holds an empty root element, two scripts and a noscript notice, with no readable
// article. That is what makes the tool report the page as JS-rendered.
const char* kShell =
    "<html><head><title>App</title></head><body><div id=\"root\"></div>"
    "<script src=\"/static/js/main.js\"></script><script src=\"/static/js/vendor.js\"></script>"
    "<noscript>You need to enable JavaScript to run this app.</noscript></body></html>";

// Each test gets its own home, site and server, so cached pages and bookmarks do not carry over
// from one test to the next.
class ScrapeToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root serves the article while /llms.txt serves other text, so the bare domain test can
    // tell from the title which of them answered. /missing has no route on purpose: tests use it
    // to get a 404.
    site_.Get("/article", Reply::Html(kArticle));
    site_.Get("/app", Reply::Html(kShell));
    site_.Get("/llms.txt", Reply::Text("# Site\n\nAgent guide."));
    site_.Get("/", Reply::Html(kArticle));
    auto cfg =
        std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home_.Env()));
    // The browser is emptied after the environment has been applied, so nothing set there can
    // bring one back. The force_browser and JavaScript shell tests expect the answers of a server
    // without a browser.
    cfg->browser = "";
    auto s = NewServer(cfg, "dev");
    // A failure here skips the test body but still runs TearDown, which is why TearDown checks
    // srv_ before closing it.
    ASSERT_TRUE(s) << s.error().Message();
    srv_ = std::move(*s);
  }
  void TearDown() override {
    if (srv_) srv_->Close();
  }
  std::string Url(const std::string& path) { return site_.BaseUrl() + path; }
  // The error's text as the agent reads it.
  static std::string Err(const Result<ScrapeOutput>& r) {
    // A call that succeeds by surprise yields "<ok>", so the comparison fails with a readable text
    // instead of reading an error the result does not hold.
    return r ? "<ok>" : toolErrorText(r.error());
  }

  lib::testkit::HomeRecord home_;
  lib::testkit::LoopbackServer site_;
  // Declared last and so destroyed first, while the site and the home it was built on still exist.
  std::unique_ptr<Server> srv_;
};

// Each case breaks one rule and is compared with the full message, kind prefix included, so a
// change of wording in the tool has to be repeated here.
TEST_F(ScrapeToolTest, InputRulesFailBeforeAnyFetch) {
  struct Case {
    ScrapeInput in;
    std::string want;
  };
  std::vector<Case> cases;
  // Each case starts from a default ScrapeInput, so no field set for one case reaches the next.
  auto add = [&](auto setup, std::string want) {
    ScrapeInput in;
    setup(in);
    cases.push_back({in, std::move(want)});
  };
  const std::string exactlyOne = "[validation] provide exactly one of url or urls";
  // Neither url nor urls is given; the next case gives both. The two ends of the rule share one
  // message.
  add([](ScrapeInput&) {}, exactlyOne);
  add(
      [&](ScrapeInput& in) {
        in.url = Url("/article");
        in.options.Set(ops::kScrape.urls, std::vector<std::string>{Url("/article")});
      },
      exactlyOne);
  add(
      [&](ScrapeInput& in) {
        // The URL goes in urls here and in url in the trim case below, so the raw rules are
        // exercised with both ways of naming a page.
        in.options.Set(ops::kScrape.urls, std::vector<std::string>{Url("/article")});
        in.options.Set(ops::kScrape.raw, true);
        in.options.Set(ops::kScrape.selector, "p");
      },
      "[validation] raw cannot be combined with selector (selector is extraction-oriented)");
  add(
      [&](ScrapeInput& in) {
        in.url = Url("/article");
        in.options.Set(ops::kScrape.raw, true);
        in.options.Set(ops::kScrape.trim, true);
      },
      "[validation] raw cannot be combined with trim (trim is markdown-specific)");
  add(
      [&](ScrapeInput& in) {
        in.url = Url("/article");
        in.tag = "  padded";
      },
      "[validation] tag name must not be empty or padded with spaces");
  add(
      [&](ScrapeInput& in) {
        // The list repeats one URL 101 times: the limit counts entries, not distinct URLs.
        in.options.Set(ops::kScrape.urls, std::vector<std::string>(101, Url("/article")));
      },
      "[validation] urls holds 101 URLs, at most 100 are taken");
  for (const auto& c : cases) EXPECT_EQ(Err(srv_->handleScrape(Background(), c.in)), c.want);
  // Most cases name a page the site could serve, so a count of zero shows that the input was
  // refused before any fetch began.
  EXPECT_EQ(site_.RequestCount(), 0u);
}

// The limit of 10 characters applies to the text in the answer only. The bookmark is checked
// separately, to show that the cut does not reach what is recorded.
TEST_F(ScrapeToolTest, OnePageTaggedAndCut) {
  ScrapeInput in;
  in.url = Url("/article");
  in.tag = "floods";
  in.options.Set(ops::kScrape.max_chars, 10);
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->results.size(), 1u);
  const auto& p = r->results[0].page;
  EXPECT_EQ(p.title, "Field Notes");
  // Only the ending is checked, because the marker is added after the cut and makes the text
  // longer than max_chars.
  EXPECT_TRUE(p.markdown.ends_with("\n\n[truncated]")) << p.markdown;
  EXPECT_TRUE(r->warnings.empty());
  // The bookmark got the page's title, not the cut text.
  auto [view, err] = srv_->tagIndex().ShowTag("floods", 0);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(view.pages.size(), 1u);
  EXPECT_EQ(view.pages[0].title, "Field Notes");
  // no_cache was left false, so the fetched page is stored and the bookmark reports it as cached.
  EXPECT_TRUE(view.pages[0].cached);
}

// Raw HTML comes instead of the Markdown, one URL or a batch.
TEST_F(ScrapeToolTest, RawReturnsCutHtmlInsteadOfMarkdown) {
  ScrapeInput in;
  in.url = Url("/article");
  in.options.Set(ops::kScrape.raw, true);
  // The doctype takes characters 1 to 15 and the html tag 16 to 21. A cut at 18 would leave "<ht",
  // so the expected text steps back to 15 and then adds the marker.
  in.options.Set(ops::kScrape.max_chars, 18);  // into the html tag: the cut keeps tags whole
  in.no_cache = true;
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  const auto& res = r->results[0];
  EXPECT_EQ(res.raw_html, "<!doctype html>\n\n[truncated]");
  EXPECT_EQ(res.source, "http");
  // The title is still filled in with raw set; only the Markdown is left empty.
  EXPECT_EQ(res.page.title, "Field Notes");
  EXPECT_EQ(res.page.markdown, "");
  // The input is used again as a batch, and url has to be emptied first or the call would fail the
  // rule of exactly one of url and urls.
  in.url.clear();
  in.options.Set(ops::kScrape.urls, std::vector<std::string>{Url("/article")});
  r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->results[0].page.markdown, "");
  EXPECT_EQ(r->results[0].raw_html, "<!doctype html>\n\n[truncated]");
}

// A JavaScript shell without a browser is returned with a warning that
// says so, fetched or served from the cache; a plain page has none.
TEST_F(ScrapeToolTest, UnrenderedShellIsWarnedAbout) {
  const std::string want = "[precondition] " + Url("/app") +
                           " appears JS-rendered and no browser rendered it, so its markdown may "
                           "be incomplete; configure browser on the server for full content";
  // The first pass fetches the page and the second can take it from the cache, since no_cache is
  // left false. The warning must be the same both times.
  for (int pass = 0; pass < 2; pass++) {
    ScrapeInput in;
    in.url = Url("/app");
    auto r = srv_->handleScrape(Background(), in);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->warnings, std::vector<std::string>{want}) << "pass " << pass;
  }
  // The plain article stands beside the shell in this batch, so a single warning shows that it is
  // tied to the page it names and not to the batch.
  ScrapeInput batch;
  batch.options.Set(ops::kScrape.urls, std::vector<std::string>{Url("/article"), Url("/app")});
  auto r = srv_->handleScrape(Background(), batch);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->warnings, std::vector<std::string>{want});
}

// A body cut at the size limit is warned about, fetched or served from the
// cache.
TEST_F(ScrapeToolTest, ACutBodyIsWarnedAbout) {
  // 20 << 20 is 20,971,520 bytes, exactly 20 MiB. The extra 1024 bytes put the body just over the
  // limit.
  site_.Get("/huge.txt", Reply::Text(std::string((20 << 20) + 1024, 'a')));
  const std::string want =
      "[upstream] " + Url("/huge.txt") + " is larger than 20 MiB; only its first 20 MiB were read";
  for (int pass = 0; pass < 2; pass++) {
    ScrapeInput in;
    in.url = Url("/huge.txt");
    // Keeps the answer small. The cut made by max_chars adds no warning of its own, so the one
    // expected below is about the body alone.
    in.options.Set(ops::kScrape.max_chars, 10);
    auto r = srv_->handleScrape(Background(), in);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->warnings, std::vector<std::string>{want}) << "pass " << pass;
    // The page carries the warning too, besides the list of the whole answer.
    EXPECT_EQ(r->results[0].page.warnings.size(), 1u);
  }
  // One request for two calls proves that the second pass came from the cache, and so that the
  // warning is kept with the cached page.
  EXPECT_EQ(site_.RequestsTo("/huge.txt").size(), 1u);
}

// A page the server does not have is not found, whatever the call; a
// failing server stays upstream.
TEST_F(ScrapeToolTest, MissingPageIsNotFound) {
  site_.Get("/gone", Reply::Status(410, "gone"));
  site_.Get("/down", Reply::Status(503, "down"));
  // 410 is treated like 404, while 503 keeps the upstream kind. Only the start of each message is
  // compared; the space after the status code keeps a longer number from matching.
  for (auto [path, want] :
       {std::pair<const char*, const char*>{"/missing", "[not_found] scrape failed: HTTP 404 "},
        {"/gone", "[not_found] scrape failed: HTTP 410 "},
        {"/down", "[upstream] scrape failed: HTTP 503 "}}) {
    ScrapeInput in;
    in.url = Url(path);
    in.no_cache = true;
    std::string got = Err(srv_->handleScrape(Background(), in));
    EXPECT_TRUE(got.starts_with(want)) << got;
  }
}

// The slots hold a good page, a 404 and a text that is no URL. The call as a whole succeeds, and
// each failure is reported in the slot of its own input.
TEST_F(ScrapeToolTest, BatchReportsFailuresPerSlot) {
  ScrapeInput in;
  in.options.Set(ops::kScrape.urls,
                 std::vector<std::string>{Url("/article"), Url("/missing"), "notaurl"});
  // More than the cap of 16 and more than the three URLs given: a large value is accepted and
  // lowered, not refused.
  in.options.Set(ops::kScrape.concurrency, 100);
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->results.size(), 3u);
  EXPECT_EQ(r->results[0].page.title, "Field Notes");
  EXPECT_TRUE(r->results[0].error.empty());
  // The failed slot still names its URL, so the agent can match the error to what it asked for.
  EXPECT_EQ(r->results[1].page.url, Url("/missing"));
  EXPECT_TRUE(r->results[1].error.starts_with("[not_found] scrape failed: HTTP 404 "))
      << r->results[1].error;
  EXPECT_TRUE(r->results[1].page.markdown.empty());
  EXPECT_EQ(
      r->results[2].error,
      "[validation] invalid URL: only absolute http and https URLs are supported: \"notaurl\"");

  // A batch of one is still a batch: its failure is an entry.
  ScrapeInput one;
  one.options.Set(ops::kScrape.urls, std::vector<std::string>{"notaurl"});
  auto r1 = srv_->handleScrape(Background(), one);
  // The same input given as url fails the whole call, as the next test shows. Given in urls, it
  // becomes an entry of a successful answer.
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->results[0].error.empty());
}

// With a single url there is no slot to hold an error, so every failure here is the result of the
// call itself, starting with its kind in brackets.
TEST_F(ScrapeToolTest, SingleFailuresAreKindPrefixed) {
  ScrapeInput bad;
  bad.url = "notaurl";
  EXPECT_EQ(
      Err(srv_->handleScrape(Background(), bad)),
      "[validation] invalid URL: only absolute http and https URLs are supported: \"notaurl\"");

  ScrapeInput sel;
  sel.url = Url("/article");
  // The page loads but nothing in it matches, which counts as not_found just as a missing page
  // does.
  sel.options.Set(ops::kScrape.selector, ".nope");
  EXPECT_TRUE(Err(srv_->handleScrape(Background(), sel))
                  .starts_with("[not_found] no elements matched selector"));

  ScrapeInput forced;
  forced.url = Url("/article");
  forced.options.Set(ops::kScrape.force_browser, true);
  EXPECT_TRUE(Err(srv_->handleScrape(Background(), forced))
                  .starts_with("[precondition] force_browser: no browser configured; install the "
                               "chromium package, then run: quarn config set browser chromium"));
  // A configured browser that did not start: its reason, without the hint.
  Error why = lib::base::NewError("chromium refuses to start as root without --no-sandbox");
  // The error is built by hand because this server has no browser that could fail to start. It
  // matches both ErrBrowserDidNotStart and ErrNoBrowser, so the classifier has to prefer the
  // first, or the install hint would hide the real reason.
  Error failed = lib::base::WrapError("the configured browser did not start: " + why.Message(),
                                      {scrape::ErrBrowserDidNotStart, scrape::ErrNoBrowser, why});
  EXPECT_EQ(toolErrorText(classifyScrapeFailure(failed)),
            "[precondition] force_browser: the configured browser did not start: chromium "
            "refuses to start as root without --no-sandbox");

  // The context is cancelled before the call starts, so the outcome does not depend on timing.
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  cancel();
  ScrapeInput late;
  late.url = Url("/article");
  // The selector case above has already loaded this page, and a cached copy could answer without
  // meeting the cancelled context.
  late.no_cache = true;
  EXPECT_TRUE(Err(srv_->handleScrape(ctx, late)).starts_with("[cancelled] scrape failed: "));
}

TEST_F(ScrapeToolTest, BareDomainProbesLlmsTxt) {
  ScrapeInput in;
  // The base URL has no path, which is what makes the tool try /llms.txt first.
  in.url = site_.BaseUrl();
  auto r = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->results[0].page.title, "llms.txt");
  EXPECT_EQ(r->results[0].page.markdown, "# Site\n\nAgent guide.");

  // The same URL is asked again with the cache still allowed. The article must come back, so what
  // the first call found in llms.txt must not stand in for the page itself.
  in.options.Set(ops::kScrape.no_llms_txt, true);
  auto page = srv_->handleScrape(Background(), in);
  ASSERT_TRUE(page) << page.error().Message();
  EXPECT_EQ(page->results[0].page.title, "Field Notes");
}

}  // namespace
}  // namespace quarn::mcp

namespace quarn::mcp {
namespace {

// The answer budget bounds the whole message as written (both copies of
// the result, escapes included): in URL order whatever order the fetches
// end in, the pages past it come back without their text and one warning
// names them; a lone page past it is cut the same way.
TEST(ScrapeAnswerBudget, PagesPastTheBudgetComeWithoutTheirText) {
  lib::testkit::HomeRecord home;
  lib::testkit::LoopbackServer site;
  // The quotes in every paragraph need escapes in JSON, so the written answer is longer than the
  // text it carries. A budget that counted plain text would give other sizes.
  auto article = [](int paragraphs) {
    std::string body = "<html><head><title>Notes</title></head><body><article><h1>Notes</h1>";
    for (int i = 0; i < paragraphs; ++i)
      body += "<p>The \"ferry\" crossed the river again <in> the evening, carrying baskets.</p>";
    return body + "</article></body></html>";
  };
  // The first page is the slowest, so that later ones are counted first.
  site.Get("/a", Reply::Html(article(30)).Slow(256, std::chrono::milliseconds(20)));
  // Together with the first page the sizes fall as 30, 20, 10 and 5 paragraphs. The last page is
  // small enough to fit alone where the third does not, which lets the test see that pages after
  // the first one cut are cut too.
  site.Get("/b", Reply::Html(article(20)));
  site.Get("/c", Reply::Html(article(10)));
  site.Get("/d", Reply::Html(article(5)));
  auto cfg = std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home.Env()));
  cfg->browser = "";
  // The budget is fixed when a server is built, so each size under test needs a new one.
  auto server = [&](size_t budget) {
    ServerHooks hooks;
    hooks.answer_budget = budget;
    auto s = NewServer(cfg, "dev", hooks);
    // EXPECT is needed here: ASSERT returns without a value, which does not compile in a lambda
    // that returns a server.
    EXPECT_TRUE(s) << s.error().Message();
    return std::move(*s);
  };
  ScrapeInput in;
  std::vector<std::string> urls;
  for (const char* p : {"/a", "/b", "/c", "/d"}) urls.push_back(site.BaseUrl() + p);
  in.options.Set(ops::kScrape.urls, urls);
  // One fetch for each of the four URLs, so all can run together and end out of order.
  in.options.Set(ops::kScrape.concurrency, 4);
  // Each server must fetch again; pages served from the cache would lose the slow first reply that
  // upsets the order.
  in.no_cache = true;

  // The answer under the normal budget is the reference from which the expected cut answers are
  // built.
  auto whole = server(kAnswerBudget);
  auto all = whole->handleScrape(Background(), in);
  whole->Close();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->results.size(), 4u);
  EXPECT_TRUE(all->warnings.empty());

  // The answer with the first two pages' text, sized for a given budget:
  // the third passes it, and so does the fourth although it alone would
  // fit. Its budget is its own size, found as the fixed point of the
  // warning that names it.
  auto firstTwo = [&](size_t budget) {
    ScrapeOutput o = *all;
    o.results[2].page.markdown.clear();
    o.results[3].page.markdown.clear();
    o.warnings = {leftOutWarning(budget, {urls[2], urls[3]})};
    return o;
  };
  // The warning spells out the budget, so the answer's size depends on how many digits the budget
  // has. If the first size came to 12000, its fifth digit would lengthen the second answer, and a
  // third round would then change nothing. The assertion below confirms that the size has settled.
  size_t fits = answerBytes(firstTwo(answerBytes(firstTwo(1000))));
  ASSERT_EQ(answerBytes(firstTwo(fits)), fits);
  auto cut = server(fits);
  auto r = cut->handleScrape(Background(), in);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->results.size(), 4u);
  EXPECT_EQ(r->results[0].page.markdown, all->results[0].page.markdown);
  EXPECT_EQ(r->results[1].page.markdown, all->results[1].page.markdown);
  // A page left out keeps its title and has no error, so it can be told apart from a page that
  // failed.
  for (size_t i : {2, 3}) {
    EXPECT_EQ(r->results[i].page.markdown, "") << i;
    EXPECT_EQ(r->results[i].page.title, "Notes") << i;
    EXPECT_EQ(r->results[i].error, "") << i;
  }
  EXPECT_EQ(r->warnings, firstTwo(fits).warnings);
  // The answer is exactly as large as the budget, so the limit is inclusive.
  EXPECT_EQ(answerBytes(*r), fits);
  // The text is written out once in full, because the comparison above builds its expected value
  // with the same function as the server.
  EXPECT_EQ(r->warnings[0],
            lib::base::Sprintf("[validation] answer size limit of %d bytes reached: the text of 2 "
                               "pages was left out (ask for fewer pages or set max_chars): %s, %s",
                               fits, urls[2], urls[3]));
  cut->Close();
  // One byte less and the second page goes too.
  auto less = server(fits - 1);
  r = less->handleScrape(Background(), in);
  less->Close();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->results[0].page.markdown, all->results[0].page.markdown);
  EXPECT_EQ(r->results[1].page.markdown, "");
  // Only an upper bound is checked: the warning now names a third page, so the size is no longer
  // the one worked out above.
  EXPECT_LE(answerBytes(*r), fits - 1);

  ScrapeInput one;
  one.url = urls[0];
  one.no_cache = true;
  ScrapeOutput alone;
  alone.results = {all->results[0]};
  // One byte less than the first page's answer needs, so that page cannot be returned whole.
  auto tight = server(answerBytes(alone) - 1);
  auto single = tight->handleScrape(Background(), one);
  ASSERT_TRUE(single) << single.error().Message();
  EXPECT_EQ(single->results[0].page.markdown, "");
  EXPECT_EQ(single->warnings,
            std::vector<std::string>{lib::base::Sprintf(
                "[validation] answer size limit of %d bytes reached: the text of 1 page was left "
                "out (ask for fewer pages or set max_chars): %s",
                answerBytes(alone) - 1, urls[0])});
  // The same server returns the 5 paragraph page whole, so its budget limits each answer by size
  // and does not cut lone pages as such.
  one.url = urls[3];
  auto small = tight->handleScrape(Background(), one);
  ASSERT_TRUE(small) << small.error().Message();
  EXPECT_EQ(small->results[0].page.markdown, all->results[3].page.markdown);
  EXPECT_TRUE(small->warnings.empty());
  tight->Close();
}

// Two pages are scraped with a tag while the tags database cannot be opened. The failure must show
// up as warnings, not as a failed call.
TEST(ScrapeBookmarkWarnings, OneWarningPerDistinctFailure) {
  lib::testkit::HomeRecord home;
  lib::testkit::LoopbackServer site;
  site.Get("/a", Reply::Html(kArticle));
  site.Get("/b", Reply::Html(kArticle));
  lib::testkit::TempDir dir;
  std::string file = dir.WriteFile("not-a-folder", "x");
  // A regular file stands where the path needs a folder, so the database cannot be created there.
  // It has to be set before home.Env() is read below, or the server would get the default path.
  home.Set("QUARN_TAGS_PATH", file + "/tags.db");
  auto s = NewServer(
      std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home.Env())), "dev");
  ASSERT_TRUE(s) << s.error().Message();
  ScrapeInput in;
  in.options.Set(ops::kScrape.urls,
                 std::vector<std::string>{site.BaseUrl() + "/a", site.BaseUrl() + "/b"});
  in.tag = "t";
  auto r = (*s)->handleScrape(Background(), in);
  (*s)->Close();
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].page.title, "Field Notes");
  EXPECT_EQ(r->results[1].page.title, "Field Notes");
  // Both pages fail the same ways (the page cache's refresh and the tag
  // recording), so each text comes once.
  ASSERT_FALSE(r->warnings.empty());
  // A set drops repeated texts, so equal sizes mean that no warning occurs twice.
  std::set<std::string> distinct(r->warnings.begin(), r->warnings.end());
  EXPECT_EQ(distinct.size(), r->warnings.size()) << testing::PrintToString(r->warnings);
  // Two pages with two kinds of failure could give four warnings; with repeats removed at most two
  // remain.
  EXPECT_LE(r->warnings.size(), 2u) << testing::PrintToString(r->warnings);
  for (const auto& w : r->warnings)
    EXPECT_TRUE(w.starts_with("[precondition] bookmark update failed: ")) << w;
}

}  // namespace
}  // namespace quarn::mcp

namespace quarn::mcp {
namespace {

// A batch runs min(concurrency, 16) fetches at once, 5 when concurrency is
// not above 0.
TEST(ScrapeBatchConcurrency, RunningTasksAreCapped) {
  lib::testkit::HomeRecord home;
  lib::testkit::LoopbackServer site;
  site.Fallback([](const lib::testkit::RecordedRequest&) {
    Reply r = Reply::Html(kArticle);
    r.StallHeaders();
    return r;
  });
  auto s = NewServer(
      std::make_shared<settings::Config>(settings::Defaults().WithEnvironment(home.Env())), "dev");
  ASSERT_TRUE(s) << s.error().Message();
  // Each pair is the concurrency asked for and the number of fetches expected. 0 and -2 fall back
  // to 5, 3 is taken as it is, and 100 is lowered to 16.
  const std::pair<int64_t, size_t> cases[] = {{0, 5}, {-2, 5}, {3, 3}, {100, 16}};
  for (auto [concurrency, running] : cases) {
    SCOPED_TRACE(concurrency);
    // The waits below count recorded requests, so those of the previous case must be gone.
    site.ClearRequests();
    ScrapeInput in;
    in.options.Set(ops::kScrape.concurrency, concurrency);
    in.no_cache = true;
    std::vector<std::string> urls;
    // Twenty URLs are more than the cap of 16, so the size of the batch is not what limits the
    // count.
    for (int i = 0; i < 20; i++)
      urls.push_back(site.BaseUrl() + "/p" + std::to_string(concurrency) + "-" + std::to_string(i));
    in.options.Set(ops::kScrape.urls, std::move(urls));
    Result<ScrapeOutput> out;
    std::atomic<bool> done{false};
    // handleScrape blocks until its replies are released, so it runs on its own thread while this
    // one counts and releases.
    std::thread call([&] {
      out = (*s)->handleScrape(Background(), in);
      done = true;
    });
    // These checks must not return early: leaving the scope with a thread that is not joined would
    // end the program. That is why they are EXPECT and not ASSERT.
    EXPECT_TRUE(site.WaitForRequests(running));
    // Passes only if no further request arrives within 300 ms.
    EXPECT_FALSE(site.WaitForRequests(running + 1, lib::testkit::milliseconds(300)));
    // One release is not enough, as the batch starts new fetches when earlier ones end and those
    // are held back too. With 3 at a time, 20 URLs take about 7 rounds.
    while (!done) {
      site.Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // out is written by the other thread and may be read only after the join.
    call.join();
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_EQ(out->results.size(), 20u);
    for (const auto& r : out->results) EXPECT_EQ(r.error, "") << r.page.url;
  }
  (*s)->Close();
}

}  // namespace
}  // namespace quarn::mcp
