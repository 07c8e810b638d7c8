// Construction, keys, URL rules, the cookie layer, the browser slot and the
// HTTP fetch of the Scraper.
#include "scrape/scrape.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/strings.h"
#include "lib/http/coding.h"
#include "lib/http/fake_client.h"
#include "lib/testkit/capture.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "scrape/fakes_testing.h"
#include "scrape/scrape_internal.h"

namespace quarn::scrape {
namespace {

namespace testkit = lib::testkit;
using lib::testkit::TextCapture;
using testing::BrowserHooks;
using testing::FakeBrowser;

// The child environment is empty and the PDF reader is a fake, so a test does not depend on the
// machine it runs on. Other hooks keep their defaults; a test that reads warnings or swaps the
// client sets those on the copy it gets.
Hooks quietHooks() {
  Hooks h;
  h.pdf = std::make_shared<testing::FakePDF>();
  h.environ = [] { return std::vector<std::string>{}; };
  return h;
}

// A failed construction is recorded as a test failure and gives null instead of ending the test,
// so a caller that may go on with a bad configuration has to check the pointer itself.
ScraperPtr fromConfig(const settings::Config& cfg, Hooks h = quietHooks()) {
  auto s = Scraper::NewFromConfig(cfg, std::move(h));
  EXPECT_TRUE(s) << s.error().Message();
  return s ? *s : nullptr;
}

// Every line end is a line feed; text moved in keeps its buffer, so a
// large plain-text page is not held twice.
TEST(PlainTextMarkdown, LineEndsInPlace) {
  // A CR LF pair counts as one line end, a lone CR or LF as one each. So "\r\r\n\n\r" splits into
  // CR, CR LF, LF and CR and gives four line feeds.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"no line ends", "no line ends"},
      {"a\nb\n", "a\nb\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\rc", "a\nb\nc"},
      {"\r\r\n\n\r", "\n\n\n\n"},
      {"end\r", "end\n"},
      {"mixed\r\n\rlines\n\r\n", "mixed\n\nlines\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(internal::plainTextMarkdown(c.in), c.want) << c.in;

  std::string big;
  // Each line is 20 bytes, 400,000 in all, far too long for a string's inline storage. The text is
  // therefore on the heap, where a move hands over the same address.
  for (int i = 0; i < 20000; ++i) big += "a line of the page\r\n";
  // Taken before the move, because big's content is gone afterwards. The result at the same
  // address shows that neither the move nor the shrinking from 20 to 19 bytes a line made a second
  // buffer.
  const char* const buffer = big.data();
  const size_t lines = 20000;
  std::string md = internal::plainTextMarkdown(std::move(big));
  EXPECT_EQ(md.data(), buffer);
  EXPECT_EQ(md.size(), lines * std::string("a line of the page\n").size());
  EXPECT_EQ(md.find('\r'), std::string::npos);
}

TEST(CacheKey, SuffixesFollowTheSettingsThatChangeThePage) {
  testkit::TempDir dir;
  // The fifth field is the expiry in Unix seconds: 1000 is long past, while 0 in the live file
  // marks a session cookie, which has no expiry.
  std::string expired =
      dir.WriteFile("expired.txt", ".example.com\tTRUE\t/\tFALSE\t1000\tsid\tx\n");
  std::string live = dir.WriteFile("live.txt", ".example.com\tTRUE\t/\tFALSE\t0\tsid\tx\n");
  const std::string u = "https://example.com/a";
  const std::string ua = "  my-agent/1  ";
  // The suffix starts with a NUL byte, so its length must be given: built from the bare literal
  // the string would be empty. The four bytes are the NUL and "ua:". The hash is of the trimmed
  // agent, which shows that blanks around the setting do not change the key.
  const std::string uaKey = std::string("\0ua:", 4) + ContentHash("my-agent/1");

  struct Case {
    std::string name;
    settings::Config cfg;
    std::string want;
  };
  std::vector<Case> cases(6);
  cases[0] = {"default", {}, u};
  cases[1] = {"complete", {}, u + std::string("\0extract:complete", 17)};
  cases[1].cfg.extract_mode = "complete";
  cases[2] = {"clean in capitals", {}, u};
  cases[2].cfg.extract_mode = "  CLEAN ";
  // With both settings present the agent's suffix comes before the extraction mode's. The mode is
  // compared in lower case, so "Complete" and "complete" share cached pages.
  cases[3] = {"user agent before extract", {}, u + uaKey + std::string("\0extract:complete", 17)};
  cases[3].cfg.user_agent = ua;
  cases[3].cfg.extract_mode = "Complete";
  // Only cookies that can still be sent change what a server answers, so a jar left with none
  // gives the plain URL as key.
  cases[4] = {"expired cookies", {}, u};
  cases[4].cfg.cookie_file = expired;
  // No exact key is listed for this case; the loop checks its shape instead.
  cases[5] = {"live cookies", {}, ""};
  cases[5].cfg.cookie_file = live;
  for (auto& c : cases) {
    auto s = fromConfig(c.cfg);
    ASSERT_TRUE(s) << c.name;
    std::string key = s->CacheKey(u);
    if (c.name == "live cookies") {
      // The prefix is 9 bytes with its NUL, and 16 characters follow it. Checking the prefix and
      // the total length proves that a fixed-size tail is there without tying the test to its
      // value.
      EXPECT_EQ(key.substr(0, u.size() + 9), u + std::string("\0cookies:", 9));
      EXPECT_EQ(key.size(), u.size() + 9 + 16);
    } else {
      EXPECT_EQ(key, c.want) << c.name;
    }
  }
  // A configured User-Agent equal to the default still keys apart.
  settings::Config same;
  // What counts is that an agent is configured, not whether it differs from the default, so this
  // key has the suffix although the requests look the same.
  same.user_agent = DefaultUserAgent();
  EXPECT_EQ(fromConfig(same)->CacheKey(u),
            u + std::string("\0ua:", 4) + ContentHash(DefaultUserAgent()));
}

TEST(NewFromConfig, ErrorsNameTheirSetting) {
  struct Case {
    std::string name;
    settings::Config cfg;
    std::string want;
  };
  std::vector<Case> cases(5);
  // An unclosed group cannot compile as a pattern. The index in the expected message tells which
  // rewrite rule is at fault.
  cases[0].cfg.url_rewrites = {{"(", "x"}};
  cases[0].want = "invalid url_rewrites: url_rewrites[0]: ";
  cases[1].cfg.extract_mode = "full";
  cases[1].want =
      "invalid extract_mode: extract mode must be \"clean\" or \"complete\", got \"full\"";
  cases[2].cfg.user_agent = "a\nb";
  cases[2].want = "invalid user_agent: user_agent must not contain control characters";
  cases[3].cfg.cookie_file = "/nonexistent/cookies.txt";
  cases[3].want = "invalid cookie_file: cookie file: ";
  // The command has no {input} placeholder, hence "found 0" in the message.
  cases[4].cfg.external_pdf_to_md_converter_command = "convert";
  cases[4].cfg.external_pdf_to_md_converter_timeout_sec = 10;
  cases[4].want =
      "invalid external PDF converter: external PDF converter command must contain exactly one "
      "{input} placeholder (found 0)";
  for (auto& c : cases) {
    auto s = Scraper::NewFromConfig(c.cfg, quietHooks());
    ASSERT_FALSE(s) << c.want;
    // Only the start is compared, since for the pattern and the cookie file the text after the
    // prefix is the underlying error's own wording.
    EXPECT_EQ(s.error().Message().substr(0, c.want.size()), c.want);
  }
}

TEST(UserAgent, NormalisedAndDefaulted) {
  // An empty version reads as "dev". The compared lengths, 12 and 14, end just after "(+", so what
  // follows in the agent is left open.
  EXPECT_EQ(DefaultUserAgent("").substr(0, 12), "quarn/dev (+");
  EXPECT_EQ(DefaultUserAgent("1.2.3").substr(0, 14), "quarn/1.2.3 (+");

  EXPECT_EQ(*internal::normalizeUserAgent("  agent/1 \t"), "agent/1");
  EXPECT_EQ(*internal::normalizeUserAgent(" \t "), DefaultUserAgent());
  // CR and LF would end the header line early and NUL is not allowed in a header value. The NUL
  // case needs its length of 3, or the string would end at "a".
  for (std::string bad : std::vector<std::string>{"a\rb", "a\nb", std::string("a\0b", 3)}) {
    auto r = internal::normalizeUserAgent(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "user_agent must not contain control characters");
  }
  // All blanks: the default, not keyed as configured.
  settings::Config cfg;
  cfg.user_agent = "   ";
  auto s = fromConfig(cfg);
  EXPECT_EQ(s->UserAgent(), DefaultUserAgent());
  EXPECT_EQ(s->CacheKey("http://x/"), "http://x/");
}

TEST(NewFromConfig, UserAgentAndCookiesReachRequestsAndTheBrowser) {
  testkit::LoopbackServer srv;
  srv.Get("/p", testkit::Reply::Html("<title>t</title><p>x</p>"));
  std::vector<size_t> option_counts;
  auto hooks = BrowserHooks(std::make_shared<FakeBrowser>(), nullptr);
  auto factory = hooks.browser_factory;
  // Wraps the fake's factory to note how many options each browser start gets. It captures locals
  // by reference, so option_counts and factory must outlive both Scrapers; being declared earlier,
  // they do.
  hooks.browser_factory = [&](const Context& ctx, const std::string& path, cookies::JarPtr jar,
                              const std::vector<ConnOption>& opts, std::vector<std::string> env) {
    option_counts.push_back(opts.size());
    return factory(ctx, path, jar, opts, std::move(env));
  };
  testkit::TempDir dir;
  settings::Config cfg;
  cfg.browser = "chrome";
  cfg.user_agent = "  agent/2 (test)  ";
  // The cookie's domain is the loopback server's host and its secure flag is off, as the server is
  // reached over plain HTTP. Otherwise the request would go without it.
  cfg.cookie_file = dir.WriteFile("c.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n");
  auto s = fromConfig(cfg, hooks);
  ASSERT_TRUE(s->FetchContent(Background(), srv.Url("/p")));
  EXPECT_EQ(srv.Requests().at(0).Header("User-Agent"), "agent/2 (test)");
  EXPECT_EQ(srv.Requests().at(0).Header("Cookie"), "sid=abc");
  (void)s->BrowserScrape(Background(), srv.Url("/p"));  // only the effect is checked

  cfg.user_agent = "";
  auto plain = fromConfig(cfg, hooks);
  (void)plain->BrowserScrape(Background(), srv.Url("/p"));  // only the effect is checked
  // The browser keeps its own agent unless one is configured.
  EXPECT_EQ(option_counts, (std::vector<size_t>{1, 0}));
}

// Every way a page reaches extraction takes its share of the budget that
// the Scraper's callers share: with the budget held elsewhere the page is
// fetched and then waits, and is extracted once the budget is back.
TEST(ExtractBudget, PagesWaitForTheirShare) {
  testkit::LoopbackServer srv;
  srv.Get("/p", testkit::Reply::Html("<title>t</title><p>plenty of words here</p>"));
  Hooks hooks = quietHooks();
  // One MiB in all, and the loop below takes exactly that much, so even the smallest page finds
  // nothing left.
  hooks.extract_budget = std::make_shared<lib::base::MemoryBudget>(1 << 20);
  auto s = Scraper::NewWithRewriter("", nullptr, hooks);
  // Each entry runs one way into extraction and reduces its differently typed result to an error,
  // empty on success, so the loop can treat them alike.
  const std::function<lib::base::Error()> ways[] = {
      [&] {
        auto r = s->Scrape(Background(), nullptr, srv.Url("/p"));
        return r ? lib::base::Error() : r.error();
      },
      [&] {
        auto r = s->ScrapeConditional(Background(), srv.Url("/p"), "", "");
        return r ? lib::base::Error() : r.error();
      },
      [&] {
        auto r = s->Scrape(Background(), nullptr, srv.Url("/p"),
                           {ScrapeOptions::Output::kSelector, "p"});
        return r ? lib::base::Error() : r.error();
      },
  };
  for (size_t k = 0; k < std::size(ways); k++) {
    SCOPED_TRACE(k);
    auto held = hooks.extract_budget->Acquire(Background(), 1 << 20);
    ASSERT_TRUE(held);
    // Counted before the thread starts: taken later, the count could already include the request,
    // and the loop would wait for one that never comes.
    const size_t before = srv.Requests().size();
    std::atomic<bool> done{false};
    lib::base::Error err;
    // err is a plain variable: the thread writes it and the test reads it only after join. Only
    // done is read while the thread runs, so only done is atomic.
    std::thread t([&] {
      err = ways[k]();
      done = true;
    });
    // Waits up to 5 seconds (1000 times 5 ms) for the server to see the request. The 20 ms after
    // it give a page that did not wait for the budget time to finish and be noticed.
    for (int i = 0; i < 1000 && srv.Requests().size() == before; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());  // fetched, waiting for its share
    // Must come before join: the thread is waiting for this share, and joining first would block
    // both for good.
    held->Release();
    t.join();
    EXPECT_FALSE(err) << err.Message();
  }
}

// A body waits for its share of the fetch budget once its answer has
// come, before it is read, and goes on when the share is back; a body of a
// declared length takes only that much, one of unknown length the cap.
TEST(FetchBudget, BodiesWaitForTheirShare) {
  testkit::LoopbackServer srv;
  srv.Get("/known", testkit::Reply::Html("<title>t</title><p>plenty of words here</p>"));
  // A chunked answer carries no Content-Length, so its size is unknown before it is read.
  srv.Get("/unknown",
          testkit::Reply::Html("<title>t</title><p>plenty of words here</p>").Chunked(8));
  Hooks hooks = quietHooks();
  // The budget equals the cap for one body. A body of unknown length therefore needs all of it and
  // waits as soon as anyone holds a single byte.
  hooks.fetch_budget = std::make_shared<lib::base::MemoryBudget>(int64_t{kMaxBodyBytes});
  auto s = Scraper::NewWithRewriter("", nullptr, hooks);
  // Scrapes path while held_bytes of the budget are taken and tells whether the scrape was still
  // unfinished at that time. It then frees the share and requires the scrape to succeed, so a body
  // that waited must also complete.
  auto waits = [&](const char* path, int64_t held_bytes) {
    auto held = hooks.fetch_budget->Acquire(Background(), held_bytes);
    EXPECT_TRUE(held);
    const size_t before = srv.RequestCount();
    std::atomic<bool> done{false};
    // Starts as a failure, so that a thread that never stored its answer would not pass as a
    // success.
    Result<Scraped> got = Fail(lib::base::NewError("not run"));
    std::thread t([&] {
      got = s->Scrape(Background(), nullptr, srv.Url(path));
      done = true;
    });
    for (int i = 0; i < 1000 && srv.RequestCount() == before; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The time a body that need not wait has to be read and extracted; a scrape unfinished after
    // it is taken to be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool waited = !done.load();
    held->Release();
    t.join();
    EXPECT_TRUE(got) << path << ": " << got.error().Message();
    return waited;
  };
  // All but a kilobyte held: the declared 40-odd bytes fit, the cap does not.
  EXPECT_FALSE(waits("/known", int64_t{kMaxBodyBytes} - 1024));
  // 1024 bytes are free. The chunked page is about as small as the other, but it asks for 20 MiB
  // before reading and so has to wait.
  EXPECT_TRUE(waits("/unknown", int64_t{kMaxBodyBytes} - 1024));
  // What the body did not need went back: the whole budget is free again.
  auto whole = hooks.fetch_budget->Acquire(Background(), int64_t{kMaxBodyBytes});
  // Background sets no deadline, so a share that had not been given back would show as an Acquire
  // that does not return.
  EXPECT_TRUE(whole);
}

// A page whose tree would take more than the whole extract budget is
// extracted from as much of its start as the budget holds, and says so.
TEST(ExtractBudget, APageLargerThanTheBudgetIsCutWithAWarning) {
  // Each "<p>aaaa</p>" is 11 bytes with two tags, estimated at 11 * 8 + 2 * 400 = 888 bytes of
  // tree. Some 18,600 of them fill 200 KiB and cost nearly 16 MiB, so a budget of 4 MiB holds
  // about the first quarter.
  std::string page = "<html><head><title>Tiny</title></head><body><p>first words</p>";
  while (page.size() < (200 << 10)) page += "<p>aaaa</p>";
  page += "<p>last words</p></body></html>";
  const TreeCost cost = EstimateTree(page, 4 << 20);
  EXPECT_GT(cost.bytes, 4 << 20);
  EXPECT_LT(cost.fits, page.size());
  // The cut falls where a tag begins, so the kept start does not end inside a tag.
  EXPECT_EQ(page[cost.fits], '<');
  EXPECT_EQ(EstimateTree(page, 0).fits, page.size());  // no budget: all of it
  // Eight bytes and two tags come to 8 * 8 + 2 * 400 = 864, far below the budget, so all 8 bytes
  // fit.
  EXPECT_EQ(EstimateTree("<p>x</p>", 4 << 20).fits, 8u);

  testkit::LoopbackServer srv;
  srv.Get("/tiny", testkit::Reply::Html(page));
  TextCapture cap;
  Hooks hooks = quietHooks();
  hooks.warn = cap.Sink();
  // The same 4 MiB as in the estimate above, so the scrape has to cut this page too.
  hooks.extract_budget = std::make_shared<lib::base::MemoryBudget>(4 << 20);
  auto s = Scraper::NewWithRewriter("", nullptr, hooks);
  auto r = s->Scrape(Background(), nullptr, srv.Url("/tiny"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->page.title, "Tiny");
  EXPECT_NE(r->page.markdown.find("first words"), std::string::npos);
  // The first words stand before the cut and the last ones far behind it, so finding one and not
  // the other proves that a start was extracted, not nothing and not everything.
  EXPECT_EQ(r->page.markdown.find("last words"), std::string::npos);
  ASSERT_EQ(cap.Lines().size(), 1u);
  EXPECT_TRUE(cap.Lines()[0].starts_with("warn: " + srv.Url("/tiny") + " would take about "))
      << cap.Lines()[0];
  // The raw HTML of the conditional path stays whole.
  auto c = s->ScrapeConditional(Background(), srv.Url("/tiny"), "", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->raw_html, page);
}

TEST(ValidateWebURL, AbsoluteWebURLsWithAHost) {
  // An empty error means the URL is accepted. The scheme is matched whatever its case.
  for (const char* ok :
       {"HTTPS://Example.com/x", "http://127.0.0.1:8080/p", "https://example.com"}) {
    EXPECT_FALSE(ValidateWebURL(ok)) << ok;
  }
  // The full message is compared, so these also prove that no suggestion is added. Some come close
  // to a bare host: "a..b.com" has an empty label, "example.com:http" has a port that is no
  // number, and "exa mple.com" holds a space.
  for (const char* bad : {"ftp://example.com/", "https://", "https://:443/",
                          "mailto:someone@example.com", "http://exa mple.com/\x01", "", "nope",
                          "/docs/a.html", "a..b.com", "example.com:http", "exa mple.com"}) {
    Error err = ValidateWebURL(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_TRUE(lib::base::Is(err, ErrInvalidURL));
    EXPECT_EQ(err.Message(), "invalid URL: only absolute http and https URLs are supported: " +
                                 lib::base::Quote(bad));
  }
}

// A host written without its scheme gets the https form suggested.
TEST(ValidateWebURL, SuggestsTheSchemeForABareHost) {
  for (const char* bare : {"example.com", "example.com/x?q=1", "www.example.org:8080/docs/",
                           "localhost:3000", "127.0.0.1/p"}) {
    Error err = ValidateWebURL(bare);
    ASSERT_TRUE(err) << bare;
    EXPECT_TRUE(lib::base::Is(err, ErrInvalidURL));
    EXPECT_EQ(err.Message(), "invalid URL: only absolute http and https URLs are supported: " +
                                 lib::base::Quote(bare) + "; did you mean https://" + bare + "?");
  }
}

// A specific label is kept as long as the bytes do not contradict it: HTML labelled text/plain
// stays text/plain, but a PDF labelled text/html becomes a PDF. A missing or generic label such as
// application/octet-stream leaves the choice to the bytes.
TEST(EffectiveContentType, TrustedCorrectedOrSniffed) {
  struct Case {
    std::string header, body, want;
  };
  // "%PDF" without its dash is not taken for a PDF, and "BMW" and "ID3" open with letters that
  // also start binary formats yet stay text. Bodies holding NUL bytes are built with a length,
  // since the literal would otherwise end at the first one. The literal "\x7f" is split from "ELF"
  // because E is a hex digit and would be read into the escape.
  std::vector<Case> cases = {
      {"text/html", "%PDF-1.7 ...", "application/pdf"},
      {"", "%PDF", "text/plain"},
      {"Application/PDF; charset=binary", "x", "application/pdf"},
      {"application/octet-stream", "<!DOCTYPE html><p>x", "text/html"},
      {"", "<html><body>x", "text/html"},
      {"text/plain", "<html><body>x", "text/plain"},
      {"text/html; charset", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"binary/octet-stream", "plain words", "text/plain"},
      {"application/json; charset=utf-8", "{}", "application/json"},
      // Binary bytes are what sniffing finds them to be, whatever the label,
      // unless it finds text or markup in them.
      {"text/html", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"},
      {"text/plain", std::string("PK\3\4\x14\0\0\0", 8), "application/zip"},
      {"application/json", std::string("\x1f\x8b\x08\0\0\0", 6), "application/x-gzip"},
      {"text/html", std::string("\x7f" "ELF\2\1\1\0", 8), "application/octet-stream"},
      {"text/html", std::string("<html><p>a\0b", 13), "text/html"},
      {"text/plain", "BMW and ID3 tags", "text/plain"},
      {"text/html; charset=utf-16le", std::string("<\0p\0>\0", 6), "text/html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EffectiveContentType(c.header, c.body), c.want) << c.header;
  }
}

TEST(CookieLayer, ReplacesCookiesOnEveryHop) {
  // One cookie for each path, one for the whole host and one that needs HTTPS, so the header of a
  // hop shows which rules chose its cookies.
  auto jar = cookies::Parse(
      "127.0.0.1\tFALSE\t/a\tFALSE\t0\tfirst\t1\n"
      "127.0.0.1\tFALSE\t/b\tFALSE\t0\tsecond\t2\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\troot\tr\n"
      "127.0.0.1\tFALSE\t/\tTRUE\t0\tsecure\ts\n");
  ASSERT_TRUE(jar);
  lib::http::FakeClient net;
  net.fake->OnText("http://127.0.0.1/none", "x");
  auto with = internal::clientWithCookies(net.client, *jar);

  // A caller's Cookie header goes, whatever the case of its name, also when
  // the jar has nothing for the URL.
  auto empty = cookies::Parse("");
  auto bare = internal::clientWithCookies(net.client, *empty);
  auto req = lib::http::NewRequest(Background(), "GET", "http://127.0.0.1/none");
  // Written into the map directly to keep its odd spelling, so the request has two separate
  // entries that both mean Cookie. A removal by the usual name alone would leave this one.
  req->header.map()["cOOkie"] = {"mine=1"};
  req->header.Set("Cookie", "mine=2");
  ASSERT_TRUE(bare->Do(*req));
  EXPECT_EQ(req->header.map().size(), 2u);  // the caller's request is untouched
  // Kept in a local variable because the loop below refers to a header map inside it, which must
  // live until the loop ends.
  const auto sent = net.fake->Requests();
  for (const auto& [name, v] : sent.back().header.map()) {
    EXPECT_FALSE(lib::base::EqualFold(name, "Cookie")) << name;
  }

  testkit::LoopbackServer srv;
  srv.Get("/a/start", testkit::Reply::Redirect("/b/end"));
  srv.Get("/b/end", testkit::Reply::Text("done"));
  auto loop = std::make_shared<lib::http::Client>();
  auto real = internal::clientWithCookies(loop, *jar);
  // The client follows the redirect itself and sends each hop through its transport. Because the
  // cookie layer is that transport, it chooses cookies afresh for /b/end instead of carrying over
  // those of /a/start.
  auto resp = real->Get(Background(), srv.Url("/a/start"));
  ASSERT_TRUE(resp) << resp.error().Message();
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first hop has the cookie for /a and the host-wide one. The one for /b does not match, and
  // the secure one stays out because the request is plain HTTP.
  EXPECT_EQ(reqs[0].Header("Cookie"), "first=1; root=r");
  EXPECT_EQ(reqs[1].Header("Cookie"), "second=2; root=r");
}

// A cookie line that cannot be sent is skipped with a warning naming the
// file and line, and the others still go; a host whose cookies pass the
// header bound gets as many as fit, and one warning.
TEST(CookieLayer, SkipsUnsendableLinesAndBoundsTheHeader) {
  lib::http::FakeClient net;
  net.fake->OnText("http://127.0.0.1/p", "p");
  net.fake->OnText("http://127.0.0.1/big", "big");
  std::string lines = "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n";
  // The NUL is added as a string of length one, because inside a literal it would cut off the rest
  // of the line.
  lines += "127.0.0.1\tFALSE\t/\tFALSE\t0\tnul\ta" + std::string(1, '\0') + "b\n";
  lines += "127.0.0.1\tFALSE\t/\tFALSE\t0\tsemi\tv;x=y\n";
  // Each cookie takes up to 18 bytes with its separator, about 52,000 for all 3000, well past the
  // 32 KiB bound. Their path is /big, so the request for /p is not affected.
  for (int i = 0; i < 3000; ++i)
    lines += "127.0.0.1\tFALSE\t/big\tFALSE\t0\tc" + std::to_string(i) + "\t0123456789\n";
  testkit::TempDir dir;
  settings::Config cfg;
  cfg.cookie_file = dir.WriteFile("c.txt", lines);
  std::mutex mu;
  std::vector<std::string> warnings;
  Hooks hooks = quietHooks();
  hooks.client = net.client;
  hooks.warn = [&](std::string_view w) {
    std::lock_guard g(mu);
    warnings.emplace_back(w);
  };
  auto s = fromConfig(cfg, hooks);
  ASSERT_TRUE(s);
  // Both warnings are there before any request is made, so they come from reading the file while
  // the Scraper is built.
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warn: cookie file " + cfg.cookie_file +
                              ": line 2 skipped: its value holds a control byte\n",
                          "warn: cookie file " + cfg.cookie_file +
                              ": line 3 skipped: its value holds ';', which would end the cookie\n",
                      }));
  // From here on the list holds only what the requests themselves cause.
  warnings.clear();
  auto cookie = [&] { return net.fake->Requests().back().header.Get("Cookie"); };
  ASSERT_TRUE(s->FetchContent(Background(), "http://127.0.0.1/p"));
  // Neither skipped line left a trace in the header, not even the part of the value before the
  // ';'.
  EXPECT_EQ(cookie(), "sid=abc");
  // The second round passes the bound again, which is what shows that the warning is given once
  // for the host and not once for each request.
  for (int round = 0; round < 2; ++round) {
    auto got = s->FetchContent(Background(), "http://127.0.0.1/big");
    ASSERT_TRUE(got) << got.error().Message();
    std::string sent = cookie();
    EXPECT_LE(sent.size(), cookies::kMaxHeaderBytes);
    // The sid cookie stands first in the file but does not lead here: cookies with the longer path
    // go first, and those with the same path keep the file's order.
    EXPECT_TRUE(sent.starts_with("c0=0123456789; c1=")) << sent.substr(0, 40);
  }
  ASSERT_EQ(warnings.size(), 1u);  // once for the host
  EXPECT_TRUE(warnings[0].starts_with("warn: cookie file " + cfg.cookie_file +
                                      ": the cookies for 127.0.0.1 pass 32 KiB; "))
      << warnings[0];
}

TEST(BrowserSlot, StartsOnceAndGivesUpForGood) {
  auto conn = std::make_shared<FakeBrowser>();
  std::atomic<int> launches{0};
  auto hooks = BrowserHooks(conn, &launches);
  auto base_factory = hooks.browser_factory;
  // The 50 ms keep the first start under way while the other threads arrive. Without the delay it
  // could be over before they ask, and starting only once would prove little.
  hooks.browser_factory = [&](auto&&... a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return base_factory(a...);
  };
  auto s = Scraper::NewWithRewriter("chrome", nullptr, hooks);
  EXPECT_TRUE(s->HasBrowser());
  std::vector<std::thread> ts;
  std::atomic<int> rendered{0};
  conn->Set("http://127.0.0.1/x", {"<title>t</title><p>hello</p>"});
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      // A task that comes during the start must wait for it and then render, not fail, so all four
      // have to count.
      if (s->BrowserScrape(Background(), "http://127.0.0.1/x")) ++rendered;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(rendered, 4);
  s->Close();
  s->Close();
  // The second Close finds nothing to close, so the connection is closed once.
  EXPECT_EQ(conn->closes(), 1);
  EXPECT_TRUE(s->HasBrowser());  // the setting stays; a later need starts it again

  // A setting that names no executable: one warning, then no browser.
  TextCapture cap;
  auto noneHooks = quietHooks();
  noneHooks.warn = cap.Sink();
  auto none = Scraper::NewWithRewriter("quarn-no-such-browser", nullptr, noneHooks);
  // These hooks have no browser factory, so the name really is looked up. The failed lookup is
  // remembered: HasBrowser turns false, and the next call gives ErrNoBrowser without a second
  // lookup warning.
  EXPECT_FALSE(none->BrowserScrape(Background(), "http://127.0.0.1/x"));
  EXPECT_FALSE(none->HasBrowser());
  auto r = none->BrowserScrape(Background(), "http://127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(lib::base::Is(r.error(), ErrNoBrowser));
  ASSERT_EQ(cap.Lines().size(), 1u);
  // The 48 characters end inside the quoted name, so the reason that follows is left open.
  EXPECT_EQ(cap.Lines()[0].substr(0, 48), "warn: cannot resolve browser \"quarn-no-such-brow");

  // A launch failure: the init warning, once.
  TextCapture cap2;
  // Without a connection to hand out, the fake's factory fails, which stands for an executable
  // that is found but does not start.
  auto brokenHooks = BrowserHooks(nullptr, &launches);
  brokenHooks.warn = cap2.Sink();
  auto broken = Scraper::NewWithRewriter("chrome", nullptr, brokenHooks);
  EXPECT_FALSE(broken->BrowserScrape(Background(), "http://127.0.0.1/x"));
  EXPECT_FALSE(broken->BrowserScrape(Background(), "http://127.0.0.1/x"));
  // Two calls but one line: the failed start is not tried again.
  EXPECT_EQ(cap2.Lines(), std::vector<std::string>{"warn: browser init failed: no such browser"});

  auto never = Scraper::NewWithRewriter("", nullptr, quietHooks());
  never->Close();
  never->Close();
}

// A browser that went away is put away, and the next tasks share one fresh
// start of it.
TEST(BrowserSlot, ABrowserThatWentAwayIsStartedAgain) {
  std::vector<std::shared_ptr<FakeBrowser>> browsers = {std::make_shared<FakeBrowser>(),
                                                        std::make_shared<FakeBrowser>()};
  std::atomic<int> launches{0};
  auto hooks = BrowserHooks(nullptr, nullptr);
  // The first start gives the first browser and any later one the second. The index stops at 1, so
  // a surplus start shows in the launches count below and does not read past the list.
  hooks.browser_factory = [&](auto&&...) -> Result<std::shared_ptr<BrowserConn>> {
    int n = launches++;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return browsers[std::min(n, 1)];
  };
  for (auto& b : browsers) b->Set("http://127.0.0.1/x", {"<title>t</title><p>hello</p>"});
  auto s = Scraper::NewWithRewriter("chrome", nullptr, hooks);
  ASSERT_TRUE(s->BrowserScrape(Background(), "http://127.0.0.1/x"));
  // Dies after a successful page, so the next tasks meet a connection that was good when it was
  // stored.
  browsers[0]->Die();
  std::vector<std::thread> ts;
  std::atomic<int> rendered{0};
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      if (s->BrowserScrape(Background(), "http://127.0.0.1/x")) ++rendered;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(rendered, 4);
  // One start at the beginning and one after the death, although four tasks found the browser gone
  // at about the same time.
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(browsers[0]->fetches(), 1);
  // The dead browser was closed before anyone called Close, and once only, whichever of the four
  // tasks came first.
  EXPECT_EQ(browsers[0]->closes(), 1);
  EXPECT_EQ(browsers[1]->fetches(), 4);
  s->Close();
  EXPECT_EQ(browsers[1]->closes(), 1);
}

// Each test gets its own server and Scraper, so routes and request counts start empty. The Scraper
// has no browser; tests that need one, or a warning sink, build their own against the same server.
class FetchTest : public ::testing::Test {
 protected:
  FetchTest() : s_(Scraper::NewWithRewriter("", nullptr, quietHooks())) {}
  testkit::LoopbackServer srv_;
  ScraperPtr s_;
};

TEST_F(FetchTest, HeadersStatusesAndTheBodyCap) {
  // Sent in chunks, so no length is declared and the excess is met only while reading. The body of
  // /exact sits right at the cap, where an off-by-one would either cut it or warn.
  srv_.Get("/big", testkit::Reply::Text(std::string(25u << 20, 'z')).Chunked(1 << 20));
  srv_.Get("/exact", testkit::Reply::Text(std::string(kMaxBodyBytes, 'e')));
  srv_.Get("/partial", testkit::Reply::Status(206, "part"));
  srv_.Get("/empty", testkit::Reply::Status(204));
  srv_.Get("/same", testkit::Reply::Status(304));
  srv_.Get("/nothing", testkit::Reply::Status(404, "nope"));

  // A body past the cap is cut there with a warning; one of exactly the cap
  // is whole and says nothing.
  TextCapture cap;
  auto hooks = quietHooks();
  hooks.warn = cap.Sink();
  auto s = Scraper::NewWithRewriter("", nullptr, hooks);
  auto big = s->FetchContent(Background(), srv_.Url("/big"));
  ASSERT_TRUE(big) << big.error().Message();
  EXPECT_EQ(big->body.size(), kMaxBodyBytes);
  EXPECT_EQ(big->content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(cap.Lines(), std::vector<std::string>{"warn: " + srv_.Url("/big") +
                                                  " is larger than 20 MiB; only its first 20 "
                                                  "MiB were read"});
  EXPECT_EQ(s->FetchContent(Background(), srv_.Url("/exact"))->body.size(), kMaxBodyBytes);
  EXPECT_EQ(cap.Lines().size(), 1u);
  auto req = srv_.RequestsTo("/big").at(0);
  EXPECT_EQ(req.Header("User-Agent"), DefaultUserAgent());
  EXPECT_EQ(req.Header("Accept"), "text/html,application/xhtml+xml,application/pdf");
  // FetchContent sends no validators, which is why a 304 further down is an error of its own and
  // not an answer to use.
  EXPECT_FALSE(req.HasHeader("If-None-Match"));

  // 206 and 204 are successes in HTTP but bring only part of a page or none, so they fail just
  // like the 404, with the code kept in the error.
  for (auto [path, code] : {std::pair{"/partial", 206}, {"/empty", 204}, {"/nothing", 404}}) {
    auto r = s_->FetchContent(Background(), srv_.Url(path));
    ASSERT_FALSE(r) << path;
    const auto* st = lib::base::As<HTTPStatusError>(r.error());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->status_code, code);
    EXPECT_EQ(r.error().Message(), Sprintf("HTTP %d for %s", code, srv_.Url(path)));
  }
  auto same = s_->FetchContent(Background(), srv_.Url("/same"));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().Message(),
            "unexpected 304 Not Modified for unconditional fetch of " + srv_.Url("/same"));

  auto bad = s_->FetchContent(Background(), "ftp://127.0.0.1/");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(lib::base::Is(bad.error(), ErrInvalidURL));
  // One request for each of the six routes, from both Scrapers together. The error statuses were
  // not retried either.
  EXPECT_EQ(srv_.RequestCount(), 6u);  // the ftp URL made no request
}

TEST_F(FetchTest, FailuresToGetAResponse) {
  auto [ctx, cancel] = lib::base::WithCancel(Background());
  // Cancelled before the fetch starts. The "fetch failed: " text wraps the cause, so callers can
  // still tell a cancellation from a network failure.
  cancel();
  srv_.Get("/x", testkit::Reply::Text("x"));
  auto r = s_->FetchContent(ctx, srv_.Url("/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().substr(0, 14), "fetch failed: ");
  EXPECT_TRUE(lib::base::Is(r.error(), lib::base::Canceled));

  // The port was free a moment ago and nothing listens on it, so the connection is refused.
  auto refused = s_->FetchContent(
      Background(), "http://127.0.0.1:" + std::to_string(testkit::FreeLoopbackPort()) + "/");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().substr(0, 14), "fetch failed: ");

  // The connection ends after 1000 of 100,000 bytes. The answer had already begun, so this is
  // reported as a failed read, and the part that arrived is not passed off as the page.
  srv_.Get("/cut", testkit::Reply::Text(std::string(100000, 'c')).CutAfter(1000));
  auto cut = s_->FetchContent(Background(), srv_.Url("/cut"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message().substr(0, 18), "read body failed: ");
}

// A page in a coding the server chose decodes to its article; one in a
// coding we cannot decode fails the scrape, never gives Markdown of the
// encoded bytes.
TEST_F(FetchTest, PagesInEveryCodingOrAClearFailure) {
  const std::string page = "<html><head><title>Packed</title></head><body><article><p>" +
                           std::string(400, 'w') +
                           " the words of the packed page.</p></article></body></html>";
  // Takes bytes that are already packed and only labels them, so a test can also pair a label with
  // bytes of another coding.
  auto encoded = [](std::string coding, std::string bytes) {
    testkit::Reply r = testkit::Reply::Html(std::move(bytes)).Header("Content-Encoding", coding);
    return r;
  };
  srv_.Get("/deflate", encoded("deflate", testkit::DeflateBytes(page)));
  srv_.Get("/br", encoded("br", testkit::BrotliBytes(page)));
  srv_.Get("/zstd", encoded("zstd", testkit::ZstdBytes(page)));
  // The bytes are ordinary gzip, which could be decoded; the refusal therefore follows from the
  // name in the header and not from a guess at the bytes.
  srv_.Get("/squash", encoded("x-squash", testkit::GzipBytes(page)));
  for (const char* path : {"/deflate", "/br", "/zstd"}) {
    auto r = s_->Scrape(Background(), nullptr, srv_.Url(path));
    ASSERT_TRUE(r) << path << ": " << r.error().Message();
    EXPECT_EQ(r->page.title, "Packed") << path;
    EXPECT_NE(r->page.markdown.find("the words of the packed page."), std::string::npos) << path;
  }
  auto r = s_->Scrape(Background(), nullptr, srv_.Url("/squash"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "read body failed: unsupported content coding \"x-squash\"");
  EXPECT_TRUE(lib::base::Is(r.error(), lib::http::ErrUnsupportedCoding));
}

TEST_F(FetchTest, ForbiddenRetriedThroughTheBrowser) {
  auto conn = std::make_shared<FakeBrowser>();
  std::atomic<int> launches{0};
  TextCapture cap;
  auto hooks = BrowserHooks(conn, &launches);
  hooks.warn = cap.Sink();
  auto s = Scraper::NewWithRewriter("chrome", nullptr, hooks);
  srv_.Get("/missing", testkit::Reply::Status(404));
  srv_.Get("/locked", testkit::Reply::Status(403));
  srv_.Get("/walled", testkit::Reply::Status(403));
  conn->Set(srv_.Url("/locked"), {"<p>via browser</p>", 200, "text/html; charset=utf-8"});
  // The fake reports a 403 of its own, so the browser answers but gives no usable page.
  conn->Set(srv_.Url("/walled"), {"<p>no</p>", 403});

  auto missing = s->FetchContentWithBrowser(Background(), srv_.Url("/missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(lib::base::As<HTTPStatusError>(missing.error())->status_code, 404);
  // A 404 is not worth rendering, so the browser, started only on need, has not been launched yet.
  EXPECT_EQ(launches, 0);

  auto locked = s->FetchContentWithBrowser(Background(), srv_.Url("/locked"));
  ASSERT_TRUE(locked) << locked.error().Message();
  EXPECT_EQ(locked->body, "<p>via browser</p>");
  EXPECT_EQ(locked->content_type, "text/html; charset=utf-8");

  auto walled = s->FetchContentWithBrowser(Background(), srv_.Url("/walled"));
  ASSERT_FALSE(walled);
  // The caller gets the error of the HTTP answer; what went wrong in the browser is told only in
  // the warning.
  EXPECT_EQ(walled.error().Message(), "HTTP 403 for " + srv_.Url("/walled"));
  // One line for each 403 and none for the 404: a notice when the browser gave the page, a warning
  // when it did not.
  EXPECT_EQ(cap.Lines(),
            (std::vector<std::string>{
                "notice: HTTP 403 for " + srv_.Url("/locked") + "; fetched with the browser",
                "warn: browser retry after HTTP 403 failed for " + srv_.Url("/walled") +
                    ": browser returned unusable HTTP status 403"}));
}

}  // namespace
}  // namespace quarn::scrape
