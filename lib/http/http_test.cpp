#include "lib/http/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/http/coding.h"
#include "lib/http/curl_library.h"
#include "lib/http/fake_transport.h"
#include "lib/testkit/server.h"

namespace quarn::lib::http {
namespace {

using namespace std::chrono_literals;
using testkit::LoopbackServer;
using testkit::RecordedRequest;
using testkit::Reply;

Client NewClient(Duration timeout = Duration{0}) {
  static auto transport = NewTransport();
  Client c;
  c.transport = transport;
  c.timeout = timeout;
  return c;
}

std::string Body(Response& r) {
  auto b = ReadAll(*r.body);
  EXPECT_TRUE(b.has_value()) << b.error().Message();
  return b.value_or("");
}

TEST(Header, CanonicalNamesAndValues) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"content-type", "Content-Type"},
               {"X-API-KEY", "X-Api-Key"},
               {"www-authenticate", "Www-Authenticate"},
               {"a", "A"},
               {"bad name", "bad name"},
               {"", ""}};
  for (auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;

  Header h;
  h.Add("accept", "a");
  h.Add("ACCEPT", "b");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(h.Get("aCCept"), "a");
  h.Set("accept", "c");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"c"}));
  h.Del("ACCEPT");
  EXPECT_FALSE(h.Has("Accept"));
  EXPECT_EQ(h.Get("Missing"), "");
}

TEST(NewRequest, RejectsBadMethodAndURL) {
  auto r = NewRequest(Background(), "G T", "http://x/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "net/http: invalid method \"G T\"");
  EXPECT_FALSE(NewRequest(Background(), "GET", "http://[::1"));
}

TEST(Client, SendsNoLibraryDefaultHeaders) {
  LoopbackServer s;
  std::string seen;
  s.Handle("POST", "/echo", [&](const RecordedRequest& req) {
    for (auto& [k, v] : req.headers) seen += k + "=" + v + "\n";
    return Reply::Text(req.body);
  });
  auto resp =
      NewClient().Do(*NewRequest(Background(), "POST", s.Url("/echo"), std::string(2 << 20, 'x')));
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(Body(*resp).size(), size_t{2 << 20});
  EXPECT_EQ(seen.find("Accept="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Expect="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Content-Type="), std::string::npos) << seen;
  EXPECT_NE(seen.find("User-Agent=quarn-http/1"), std::string::npos) << seen;
}

TEST(Client, RedirectLimit) {
  LoopbackServer s;
  s.Fallback([](const RecordedRequest& req) {
    int n = std::stoi(req.path.substr(std::string_view("/hop/").size()));
    if (n == 0) return Reply::Text("end");
    return Reply::Redirect("/hop/" + std::to_string(n - 1), 302);
  });
  auto ok = NewClient().Get(Background(), s.Url("/hop/10"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->status_code, 200);
  EXPECT_EQ(Body(*ok), "end");
  EXPECT_EQ(ok->request->url.path, "/hop/0");

  auto bad = NewClient().Get(Background(), s.Url("/hop/11"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "Get \"" + s.Url("/hop/0") + "\": stopped after 10 redirects");
}

TEST(Client, RedirectMethodAndBodyRules) {
  LoopbackServer s;
  std::string last_method, last_body, last_ctype;
  s.Serve("POST", "/303", Reply::Redirect("/target", 303));
  s.Serve("POST", "/307", Reply::Redirect("/target", 307));
  s.Get("/no-location", Reply::Status(302));
  s.Handle("*", "/target", [&](const RecordedRequest& req) {
    last_method = req.method;
    last_body = req.body;
    last_ctype = req.Header("Content-Type");
    return Reply::Text("t");
  });

  auto r1 = NewClient().Post(Background(), s.Url("/303"), "application/json", "{\"a\":1}");
  ASSERT_TRUE(r1) << r1.error().Message();
  EXPECT_EQ(last_method, "GET");
  EXPECT_EQ(last_body, "");
  EXPECT_EQ(last_ctype, "");

  auto r2 = NewClient().Post(Background(), s.Url("/307"), "application/json", "{\"a\":1}");
  ASSERT_TRUE(r2) << r2.error().Message();
  EXPECT_EQ(last_method, "POST");
  EXPECT_EQ(last_body, "{\"a\":1}");
  EXPECT_EQ(last_ctype, "application/json");

  // A 3xx without Location is the final answer.
  auto r3 = NewClient().Get(Background(), s.Url("/no-location"));
  ASSERT_TRUE(r3);
  EXPECT_EQ(r3->status_code, 302);
}

TEST(Client, CrossOriginRedirectDropsCredentials) {
  LoopbackServer a, b;
  std::string seen_same, seen_other;
  auto dump = [](const RecordedRequest& req) {
    std::string s;
    for (const char* h : {"Authorization", "Cookie", "Proxy-Authorization", "X-Api-Key",
                          "X-Subscription-Token", "X-Other"})
      if (req.HasHeader(h)) s += std::string(h) + ";";
    return s;
  };
  a.Get("/same", Reply::Redirect("/land", 302));
  a.Handle("GET", "/land", [&](const RecordedRequest& req) {
    seen_same = dump(req);
    return Reply::Text("");
  });
  // Same host, other port: another origin.
  a.Get("/away", Reply::Redirect(b.Url("/land"), 302));
  b.Handle("GET", "/land", [&](const RecordedRequest& req) {
    seen_other = dump(req);
    return Reply::Redirect(a.Url("/land"), 302);  // and back: the headers stay dropped
  });
  for (const char* path : {"/same", "/away"}) {
    auto req = *NewRequest(Background(), "GET", a.Url(path));
    for (const char* h : {"Authorization", "Cookie", "Proxy-Authorization", "X-API-Key",
                          "X-Subscription-Token", "X-Other"})
      req.header.Set(h, "secret");
    auto r = NewClient().Do(req);
    ASSERT_TRUE(r) << r.error().Message();
  }
  EXPECT_EQ(seen_other, "X-Other;");
  EXPECT_EQ(seen_same, "X-Other;");  // the last hop, back on the first origin
}

// A redirect within the origin names the whole last URL as its Referer;
// one to another origin names only the origin, never the path or query.
TEST(Client, RedirectRefererStopsAtTheOriginAcrossOrigins) {
  LoopbackServer a, b;
  std::string seen_same, seen_other;
  a.Handle("GET", "/search", [&](const RecordedRequest& req) {
    return Reply::Redirect(req.query.ends_with("&to=b") ? b.Url("/land") : "/land", 302);
  });
  a.Handle("GET", "/land", [&](const RecordedRequest& req) {
    seen_same = req.Header("Referer");
    return Reply::Text("");
  });
  b.Handle("GET", "/land", [&](const RecordedRequest& req) {
    seen_other = req.Header("Referer");
    return Reply::Text("");
  });
  ASSERT_TRUE(NewClient().Get(Background(), a.Url("/search?token=secret&to=a")));
  ASSERT_TRUE(NewClient().Get(Background(), a.Url("/search?token=secret&to=b")));
  EXPECT_EQ(seen_same, a.Url("/search?token=secret&to=a"));
  EXPECT_EQ(seen_other, a.Url("/"));
}

TEST(Client, SameOriginRedirectKeepsCredentials) {
  LoopbackServer s;
  std::string seen;
  s.Get("/r", Reply::Redirect("/land", 301));
  s.Handle("GET", "/land", [&](const RecordedRequest& req) {
    seen = req.Header("Authorization");
    return Reply::Text("");
  });
  auto req = *NewRequest(Background(), "GET", s.Url("/r"));
  req.header.Set("Authorization", "Bearer k");
  ASSERT_TRUE(NewClient().Do(req));
  EXPECT_EQ(seen, "Bearer k");
}

TEST(Client, RefusesOtherSchemes) {
  auto r = NewClient().Get(Background(), "ftp://127.0.0.1/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");

  LoopbackServer s;
  s.Get("/to-ftp", Reply::Redirect("ftp://127.0.0.1/file", 302));
  auto r2 = NewClient().Get(Background(), s.Url("/to-ftp"));
  ASSERT_FALSE(r2);
  EXPECT_NE(r2.error().Message().find("unsupported protocol scheme \"ftp\""), std::string::npos);
}

TEST(Client, GzipIsDecodedUnlessCallerAskedForEncoding) {
  LoopbackServer s;
  const std::string plain(50000, 'g');
  const std::string packed = testkit::GzipBytes(plain);
  std::string accept_encoding;
  s.Handle("GET", "/gz", [&](const RecordedRequest& req) {
    accept_encoding = req.Header("Accept-Encoding");
    Reply r = Reply::Text(packed).Header("Content-Encoding", "gzip");
    r.content_type = "application/octet-stream";
    return r;
  });
  auto r = NewClient().Get(Background(), s.Url("/gz"));
  ASSERT_TRUE(r) << r.error().Message();
  // The codings the linked libcurl was built with, every one of which we decode.
  auto curl = LoadCurl();
  ASSERT_TRUE(curl);
  EXPECT_EQ(accept_encoding, AcceptEncoding((*curl)->version_info(CURLVERSION_NOW)->features));
  EXPECT_TRUE(accept_encoding.starts_with("gzip, deflate")) << accept_encoding;
  EXPECT_EQ(Body(*r), plain);
  EXPECT_TRUE(r->uncompressed);
  EXPECT_FALSE(r->header.Has("Content-Encoding"));
  EXPECT_FALSE(r->header.Has("Content-Length"));
  EXPECT_EQ(r->content_length, -1);

  auto req = *NewRequest(Background(), "GET", s.Url("/gz"));
  req.header.Set("Accept-Encoding", "gzip");
  auto raw = NewClient().Do(req);
  ASSERT_TRUE(raw);
  EXPECT_EQ(Body(*raw), packed);
  EXPECT_FALSE(raw->uncompressed);
  EXPECT_EQ(raw->header.Get("Content-Encoding"), "gzip");
}

// A server may answer in a coding the request did not name: one we know is
// decoded all the same; one we do not know fails the read, never hands on
// the encoded bytes as the body. Codings listed on several header lines are
// one list, in the order of the lines.
TEST(Client, CodingsSentUnaskedAreDecodedOrRefused) {
  LoopbackServer s;
  const std::string plain(50000, 'd');
  auto encoded = [&](std::vector<std::string> lines, std::string bytes) {
    return [lines, bytes](const RecordedRequest&) {
      Reply r = Reply::Text(bytes);
      for (const std::string& coding : lines) r.Header("Content-Encoding", coding);
      r.content_type = "text/html";
      return r;
    };
  };
  s.Handle("GET", "/deflate", encoded({"deflate"}, testkit::DeflateBytes(plain)));
  s.Handle("GET", "/br", encoded({"br"}, testkit::BrotliBytes(plain)));
  s.Handle("GET", "/both",
           encoded({"deflate, br"}, testkit::BrotliBytes(testkit::DeflateBytes(plain))));
  s.Handle("GET", "/two-lines",
           encoded({"gzip", "br"}, testkit::BrotliBytes(testkit::GzipBytes(plain))));
  s.Handle("GET", "/unknown", encoded({"x-squash"}, "squashed bytes"));
  s.Handle("GET", "/unknown-second", encoded({"gzip", "x-squash"}, testkit::GzipBytes(plain)));
  for (const char* path : {"/deflate", "/br", "/both", "/two-lines"}) {
    auto r = NewClient().Get(Background(), s.Url(path));
    ASSERT_TRUE(r) << path << ": " << r.error().Message();
    EXPECT_EQ(Body(*r), plain) << path;
    EXPECT_TRUE(r->uncompressed) << path;
    EXPECT_FALSE(r->header.Has("Content-Encoding")) << path;
  }
  for (const auto& [path, coding] :
       {std::pair{"/unknown", "x-squash"}, std::pair{"/unknown-second", "gzip"}}) {
    auto r = NewClient().Get(Background(), s.Url(path));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_FALSE(r->uncompressed) << path;
    EXPECT_EQ(r->header.Get("Content-Encoding"), coding) << path;
    auto body = ReadAll(*r->body);
    ASSERT_FALSE(body) << path;
    EXPECT_TRUE(base::Is(body.error(), ErrUnsupportedCoding)) << path;
    EXPECT_EQ(body.error().Message(), "unsupported content coding \"x-squash\"") << path;
  }
}

// A transfer coding besides chunked ("gzip, chunked": the server below
// sends it as two lines, one list) is the hop's: it is undone before any
// content coding, also for a caller that reads the content coding itself,
// under the reader's cap like a content coding; one we do not know fails
// the read.
TEST(Client, TransferCodingsAreUndoneOrRefused) {
  LoopbackServer s;
  const std::string plain(50000, 't');
  auto framed = [](std::string bytes, std::string transfer) {
    return Reply::Text(std::move(bytes)).Chunked(4096).Header("Transfer-Encoding", transfer);
  };
  s.Get("/gzip", framed(testkit::GzipBytes(plain), "gzip"));
  s.Get("/br-over-gzip", framed(testkit::BrotliBytes(testkit::GzipBytes(plain)), "br")
                             .Header("Content-Encoding", "gzip"));
  s.Get("/compress", framed("compressed bytes", "compress"));
  const size_t cap = 20 << 20;
  s.Get("/bomb", framed(testkit::GzipBytes(std::string(3 * cap, '\0')), "gzip"));

  for (const char* path : {"/gzip", "/br-over-gzip"}) {
    auto r = NewClient().Get(Background(), s.Url(path));
    ASSERT_TRUE(r) << path << ": " << r.error().Message();
    EXPECT_EQ(Body(*r), plain) << path;
  }
  auto req = *NewRequest(Background(), "GET", s.Url("/br-over-gzip"));
  req.header.Set("Accept-Encoding", "gzip");
  auto own = NewClient().Do(req);
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_EQ(Body(*own), testkit::GzipBytes(plain));

  auto r = NewClient().Get(Background(), s.Url("/compress"));
  ASSERT_TRUE(r) << r.error().Message();
  auto body = ReadAll(*r->body);
  ASSERT_FALSE(body);
  EXPECT_TRUE(base::Is(body.error(), ErrUnsupportedTransferCoding));
  EXPECT_EQ(body.error().Message(), "unsupported transfer coding \"compress\"");

  auto bomb = NewClient().Get(Background(), s.Url("/bomb"));
  ASSERT_TRUE(bomb) << bomb.error().Message();
  auto capped = ReadAtMost(*bomb->body, cap);
  bomb->body->Close();
  ASSERT_TRUE(capped) << capped.error().Message();
  EXPECT_EQ(capped->size(), cap);
  EXPECT_EQ(capped->find_first_not_of('\0'), std::string::npos);
}

TEST(Client, TimeoutAgainstStalledServer) {
  LoopbackServer s;
  s.Get("/stall", Reply::Text("late").StallHeaders());  // until the server goes
  auto start = std::chrono::steady_clock::now();
  auto r = NewClient(200ms).Get(Background(), s.Url("/stall"));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::DeadlineExceeded));
  EXPECT_TRUE(base::IsTimeout(r.error()));
  EXPECT_TRUE(base::Is(r.error(), ErrClientTimeout));
  EXPECT_EQ(r.error().Message(),
            "Get \"" + s.Url("/stall") +
                "\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_LT(took, 3s);  // not the server's five seconds

  // A caller deadline is told apart from the client's own time-out.
  auto [ctx, cancel] = base::WithTimeout(Background(), 200ms);
  auto r2 = NewClient().Get(ctx, s.Url("/stall"));
  cancel();
  ASSERT_FALSE(r2);
  EXPECT_TRUE(base::Is(r2.error(), base::DeadlineExceeded));
  EXPECT_FALSE(base::Is(r2.error(), ErrClientTimeout));
  EXPECT_EQ(r2.error().Message(), "Get \"" + s.Url("/stall") + "\": context deadline exceeded");
}

TEST(Client, CancelMidBody) {
  LoopbackServer s;
  // 100 bytes announced; after the first five the server holds until it goes.
  Reply slow = Reply::Text("first" + std::string(95, 'x')).StallAfter(5);
  slow.content_type = "application/octet-stream";
  s.Get("/slow", slow);
  for (bool with_timeout : {false, true}) {
    auto [ctx, cancel] = base::WithCancel(Background());
    auto r = NewClient(with_timeout ? Duration(60s) : Duration(0)).Get(ctx, s.Url("/slow"));
    ASSERT_TRUE(r) << r.error().Message();
    char buf[16];
    auto n = r->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "first");
    std::thread([cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    }).detach();
    auto start = std::chrono::steady_clock::now();
    auto m = r->body->Read(buf, sizeof buf);
    ASSERT_FALSE(m) << std::string(buf, m.value_or(0)) << " " << m.value_or(99)
                    << ctx.Err().Message();
    EXPECT_TRUE(base::Is(m.error(), base::Canceled)) << m.error().Message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST(Client, CancelledContextFailsAtOnce) {
  auto [ctx, cancel] = base::WithCancel(Background());
  cancel();
  auto r = NewClient().Get(ctx, "http://127.0.0.1:9/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::Canceled));
}

TEST(Client, EarlyCloseAndConnectionReuse) {
  LoopbackServer s;
  std::vector<int> ports;
  std::mutex mu;
  s.Handle("GET", "/small", [&](const RecordedRequest& req) {
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
    return Reply::Text("0123456789");
  });
  s.Handle("GET", "/big", [&](const RecordedRequest& req) {
    {
      std::lock_guard lock(mu);
      ports.push_back(req.remote_port);
    }
    Reply r = Reply::Text(std::string(8 << 20, 'b'));
    r.content_type = "application/octet-stream";
    return r;
  });
  auto c = NewClient();
  // Read the whole small body but stop before its end is seen, then close.
  auto r1 = c.Get(Background(), s.Url("/small"));
  ASSERT_TRUE(r1);
  char buf[10];
  size_t got = 0;
  while (got < 10) {
    auto n = r1->body->Read(buf + got, 10 - got);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  r1->body->Close();
  auto after_close = r1->body->Read(buf, 1);
  EXPECT_FALSE(after_close);
  auto r2 = c.Get(Background(), s.Url("/small"));
  ASSERT_TRUE(r2);
  EXPECT_EQ(Body(*r2), "0123456789");
  // A big body closed after a few bytes; the next request still works.
  auto r3 = c.Get(Background(), s.Url("/big"));
  ASSERT_TRUE(r3);
  ASSERT_TRUE(r3->body->Read(buf, 4));
  r3->body->Close();
  // The rest of the piece already taken by the reader is not given out.
  auto after_big_close = r3->body->Read(buf, 4);
  ASSERT_FALSE(after_big_close);
  EXPECT_EQ(after_big_close.error().Message(), "http: read on closed response body");
  auto r4 = c.Get(Background(), s.Url("/small"));
  ASSERT_TRUE(r4) << r4.error().Message();
  EXPECT_EQ(Body(*r4), "0123456789");
  std::lock_guard lock(mu);
  ASSERT_GE(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]) << "the connection was not reused";
}

// A body read in pieces, announcing a length that may be wrong.
class HintedBody : public Body {
 public:
  HintedBody(std::string data, int64_t hint) : data_(std::move(data)), hint_(hint) {}
  Result<size_t> Read(char* buf, size_t n) override {
    n = std::min({n, data_.size() - pos_, size_t{7000}});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Close() override {}
  int64_t LengthHint() const override { return hint_; }

 private:
  std::string data_;
  size_t pos_ = 0;
  int64_t hint_;
};

// The announced length only sizes the buffer: a short, long, absent or
// absurd one still gives exactly the bytes sent, within the limit.
TEST(ReadAtMost, LengthHintNeverChangesWhatIsRead) {
  // A small body, and one large enough for the buffer laid out for huge pages.
  for (size_t size : {size_t{100000}, (size_t{3} << 20) + 7}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    for (int64_t hint : {int64_t{-1}, int64_t{0}, int64_t{10}, int64_t(size - 1), int64_t(size),
                         int64_t(size + 1), int64_t{1} << 40, INT64_MAX}) {
      HintedBody all(data, hint);
      auto got = ReadAll(all);
      ASSERT_TRUE(got) << hint;
      EXPECT_EQ(*got, data) << hint;
      // An announced length far above what came keeps no room for it.
      EXPECT_LE(got->capacity(), 2 * data.size() + 65536) << hint;
      HintedBody capped(data, hint);
      auto some = ReadAtMost(capped, 50001);
      ASSERT_TRUE(some) << hint;
      EXPECT_EQ(*some, data.substr(0, 50001)) << hint;
    }
  }
}

TEST(Client, LargeBodyReadSlowlyArrivesWhole) {
  LoopbackServer s;
  std::string big(6 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Reply whole = Reply::Text(big);
  whole.content_type = "application/octet-stream";
  s.Get("/big", whole);
  // With the client's own time-out the body is wrapped; the announced
  // length still reaches the reader, which sizes its buffer by it.
  auto r = NewClient(30s).Get(Background(), s.Url("/big"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body->LengthHint(), static_cast<int64_t>(big.size()));
  std::this_thread::sleep_for(200ms);  // let the buffer fill and the transfer pause
  EXPECT_EQ(Body(*r), big);
}

// Reads of every size against a body sent in pieces with pauses: bytes
// that go straight into a waiting reader's buffer, what did not fit there
// and what was buffered while nobody read come out once each, in order.
TEST(Client, BodyReadInReadsOfEverySizeArrivesInOrder) {
  LoopbackServer s;
  std::string big((1 << 20) + 11, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  Reply whole = Reply::Text(big).Slow(40000, 2ms);
  whole.content_type = "application/octet-stream";
  s.Get("/big", whole);
  auto r = NewClient(30s).Get(Background(), s.Url("/big"));
  ASSERT_TRUE(r);
  std::string got;
  std::vector<char> buf(1 << 20);
  const size_t sizes[] = {1, 7, 4096, 100000, 1 << 20, 65536, 3};
  for (size_t k = 0; got.size() <= big.size(); ++k) {
    if (k == 12) std::this_thread::sleep_for(30ms);  // let pieces gather in the buffer
    auto n = r->body->Read(buf.data(), sizes[k % std::size(sizes)]);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
}

TEST(Client, ConcurrentRequests) {
  LoopbackServer s;  // serves 16 requests at once and more
  // Bodies of several chunks, each of its own bytes: chunks that go from
  // one transfer to the next never carry bytes over.
  auto body = [](int i) {
    return "n=" + std::to_string(i) + std::string((150 << 10) + i * 1000, char('a' + i % 26));
  };
  s.Fallback([&](const RecordedRequest& req) {
    return Reply::Text(body(std::stoi(req.path.substr(std::string_view("/n/").size()))));
  });
  auto c = NewClient(10s);
  std::atomic<int> ok{0}, next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i; (i = next++) < 50;) {
        auto r = c.Get(Background(), s.Url("/n/" + std::to_string(i)));
        if (r && r->status_code == 200 && ReadAll(*r->body).value_or("") == body(i)) ++ok;
        // Every third one read a little and closed: its chunks go back early.
        if (i % 3 == 0) {
          auto part = c.Get(Background(), s.Url("/n/" + std::to_string(i)));
          if (part && part->status_code == 200) {
            char head[5];
            (void)part->body->Read(head, sizeof head);  // a short read is enough here
            part->body->Close();
          }
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 50);
}

TEST(Client, TransportFailureIsAnError) {
  auto r = NewClient().Get(Background(), "http://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Get \"http://127.0.0.1:1/\": "))
      << r.error().Message();
}

// An outsized response head fails with a bounded, clear error: one huge
// line, or many lines adding up past the bound of the whole head.
TEST(Client, OutsizedResponseHeaderIsRefused) {
  LoopbackServer s;
  s.Get("/line", Reply::Text("x").Header("X-Big", std::string(2 << 20, 'a')));
  Reply many = Reply::Text("x");
  for (int i = 0; i < 40; ++i) many.Header("X-Part-" + std::to_string(i), std::string(50000, 'b'));
  s.Get("/many", many);
  s.Get("/fine", Reply::Text("ok").Header("X-Fair", std::string(60000, 'c')));
  for (const auto& [path, says] :
       {std::pair{"/line", "http: response header line too large (over 100 KiB)"},
        std::pair{"/many", "Too large response headers"}}) {
    SCOPED_TRACE(path);
    auto r = NewClient().Get(Background(), s.Url(path));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(says), std::string::npos) << r.error().Message();
  }
  auto ok = NewClient().Get(Background(), s.Url("/fine"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(Body(*ok), "ok");
}

TEST(Client, RefusesHeaderInjection) {
  LoopbackServer s;
  int hits = 0;
  s.Handle("GET", "/", [&](const RecordedRequest&) {
    ++hits;
    return Reply::Text("");
  });
  struct {
    std::string name, value, want;
  } cases[] = {
      {"X-A", "v\r\nX-Injected: 1", "net/http: invalid header field value for \"X-A\""},
      {"X-A", std::string("v\0w", 3), "net/http: invalid header field value for \"X-A\""},
      {"Bad Name", "v", "net/http: invalid header field name \"Bad Name\""},
  };
  for (auto& c : cases) {
    auto req = *NewRequest(Background(), "GET", s.Url("/"));
    req.header.map()[c.name] = {c.value};
    auto r = NewClient().Do(req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
  }
  EXPECT_EQ(hits, 0);
}

TEST(Client, PasswordHiddenInErrors) {
  auto r = NewClient().Get(Background(), "ftp://user:pw@127.0.0.1/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().find("pw"), std::string::npos) << r.error().Message();
}

TEST(Proxy, EnvironmentRules) {
  ProxyConfig cfg;
  cfg.http_proxy = "proxy.local:3128";
  cfg.https_proxy = "https://secure.proxy:8443";
  cfg.no_proxy = "example.com, .internal, 10.0.0.0/8, 192.168.1.5, host.test:8080";
  struct {
    const char* url;
    const char* want;  // "" = direct
  } cases[] = {
      {"http://a.org/", "http://proxy.local:3128"},
      {"https://a.org/", "https://secure.proxy:8443"},
      {"http://127.0.0.1:8080/", ""},
      {"http://localhost/", ""},
      {"http://[::1]:80/", ""},
      {"http://example.com/", ""},
      {"http://www.example.com/", ""},
      {"http://badexample.com/", "http://proxy.local:3128"},
      {"http://internal/", "http://proxy.local:3128"},
      {"http://db.internal/", ""},
      {"http://10.2.3.4/", ""},
      {"http://11.2.3.4/", "http://proxy.local:3128"},
      {"http://192.168.1.5/", ""},
      {"http://host.test:8080/", ""},
      {"http://host.test:9090/", "http://proxy.local:3128"},
  };
  for (auto& c : cases) {
    auto got = ProxyForURL(cfg, *url::Parse(c.url));
    EXPECT_EQ(got ? got->String() : "", c.want) << c.url;
  }
  cfg.no_proxy = "*";
  EXPECT_FALSE(ProxyForURL(cfg, *url::Parse("http://a.org/")));
  cfg.no_proxy = "";
  cfg.cgi = true;
  EXPECT_FALSE(ProxyForURL(cfg, *url::Parse("http://a.org/")));
  EXPECT_TRUE(ProxyForURL(cfg, *url::Parse("https://a.org/")));
}

TEST(Proxy, ReadFromTheVariablesHandedIn) {
  // The upper-case name wins, an empty one gives way, and any
  // REQUEST_METHOD marks a CGI run.
  base::Environment env = base::Environment()
                              .With("http_proxy", "lower:1")
                              .With("HTTPS_PROXY", "")
                              .With("https_proxy", "secure:2")
                              .With("NO_PROXY", "a.org")
                              .With("no_proxy", "b.org");
  ProxyConfig c = ProxyConfigFrom(env);
  EXPECT_EQ(c.http_proxy, "lower:1");
  EXPECT_EQ(c.https_proxy, "secure:2");
  EXPECT_EQ(c.no_proxy, "a.org");
  EXPECT_FALSE(c.cgi);
  EXPECT_TRUE(ProxyConfigFrom(env.With("REQUEST_METHOD", "GET")).cgi);
  ProxyConfig none = ProxyConfigFrom(base::Environment());
  EXPECT_FALSE(ProxyForURL(none, *url::Parse("http://a.org/")));
}

TEST(Transport, SendsThroughTheChosenProxy) {
  LoopbackServer proxy;
  std::string seen_target, seen_host;
  proxy.Fallback([&](const RecordedRequest& req) {
    seen_target = req.target;
    seen_host = req.Header("Host");
    return Reply::Text("via proxy");
  });
  TransportOptions opts;
  opts.proxy = [&](const url::URL& u) -> std::optional<url::URL> {
    if (u.Hostname() == "origin.invalid") return *url::Parse(proxy.BaseUrl());
    return std::nullopt;
  };
  Client c;
  c.transport = NewTransport(opts);
  auto r = c.Get(Background(), "http://origin.invalid/page?q=1");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Body(*r), "via proxy");
  EXPECT_EQ(seen_target, "http://origin.invalid/page?q=1");
  EXPECT_EQ(seen_host, "origin.invalid");

  // The proxies handed in as options, with no choice function.
  TransportOptions handed;
  handed.proxies = ProxyConfigFrom(base::Environment().With("HTTP_PROXY", proxy.BaseUrl()));
  c.transport = NewTransport(handed);
  seen_target.clear();
  r = c.Get(Background(), "http://other.invalid/x");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(seen_target, "http://other.invalid/x");
}

// Requests from many threads share one transport: a thread's next request
// reuses a kept connection, and no more than the per-host idle limit of
// connections are kept over all of the transport's engines.
TEST(Transport, IdleLimitPerHostHoldsAcrossThreads) {
  LoopbackServer s;
  constexpr int kThreads = 8;
  constexpr int kIdlePerHost = 2;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> ports[2];
  int round = 0;
  s.Handle("GET", "/held", [&](const RecordedRequest& req) {
    std::unique_lock lock(mu);
    int r = req.query == "r=1" ? 1 : 0;
    ports[r].push_back(req.remote_port);
    cv.notify_all();
    // All of a round's requests are in flight together.
    cv.wait_for(lock, 5s, [&] { return ports[r].size() == kThreads; });
    return Reply::Text("ok");
  });
  TransportOptions opts;
  opts.max_idle_conns_per_host = kIdlePerHost;
  Client c;
  c.transport = NewTransport(opts);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  std::mutex round_mu;
  std::condition_variable round_cv;
  int finished = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < 2; ++r) {
        {
          std::unique_lock lock(round_mu);
          round_cv.wait(lock, [&] { return round >= r; });
        }
        auto resp = c.Get(Background(), s.Url("/held?r=" + std::to_string(r)));
        if (!resp || Body(*resp) != "ok") ++failed;
        std::lock_guard lock(round_mu);
        if (++finished == kThreads * (r + 1)) {
          ++round;
          round_cv.notify_all();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  std::lock_guard lock(mu);
  ASSERT_EQ(ports[0].size(), size_t{kThreads});
  ASSERT_EQ(ports[1].size(), size_t{kThreads});
  int reused = 0;
  for (int p : ports[1]) reused += std::count(ports[0].begin(), ports[0].end(), p);
  EXPECT_GE(reused, 1);
  EXPECT_LE(reused, kIdlePerHost);
}

// More threads than the transport has engines, so that threads share an
// engine and whoever waits drives it for the others: slow bodies (some read
// on a thread other than the sender's) arrive whole, and a reader stalled
// mid-body, whether it drives the engine or waits on another's driving, is
// cancelled at once by its own context while the others go on.
TEST(Transport, ThreadsSharingAnEngineGetTheirOwnBytesAndCancellation) {
  LoopbackServer s;  // 32 serving threads: every stall below holds one
  auto body = [](int k) {
    std::string b = "k=" + std::to_string(k) + ":";
    while (b.size() < size_t{300} << 10) b += char('a' + (b.size() * 7 + k) % 26);
    return b;
  };
  s.Fallback([&](const RecordedRequest& req) {
    const int k = std::stoi(req.path.substr(std::string_view("/n/").size()));
    if (k % 2 == 1) {
      Reply stall = Reply::Text("first" + std::string(95, 'x')).StallAfter(5);
      stall.content_type = "application/octet-stream";
      return stall;
    }
    Reply slow = Reply::Text(body(k)).Slow(16 << 10, 1ms);
    slow.content_type = "application/octet-stream";
    return slow;
  });
  auto transport = NewTransport();
  Client c;
  c.transport = transport;
  constexpr int kThreads = 24;
  std::atomic<int> whole{0}, cancelled{0};
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      auto [ctx, cancel] = base::WithCancel(Background());
      auto r = c.Get(ctx, s.Url("/n/" + std::to_string(k)));
      if (!r) {
        faults[k] = r.error().Message();
        cancel();
        return;
      }
      if (k % 2 == 0) {
        auto read = [&] {
          auto got = ReadAll(*r->body);
          if (got && *got == body(k))
            ++whole;
          else
            faults[k] = got ? "wrong bytes" : got.error().Message();
        };
        if (k % 4 == 0)
          std::thread(read).join();
        else
          read();
        cancel();
        return;
      }
      char buf[16];
      auto n = r->body->Read(buf, sizeof buf);
      if (!n || std::string(buf, *n) != "first") {
        faults[k] = "no first piece";
        cancel();
        return;
      }
      std::thread([cancel, k] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * k));
        cancel();
      }).detach();
      auto start = std::chrono::steady_clock::now();
      auto m = r->body->Read(buf, sizeof buf);
      auto took = std::chrono::steady_clock::now() - start;
      if (!m && base::Is(m.error(), base::Canceled) && took < 3s)
        ++cancelled;
      else
        faults[k] = m ? "read on after the cancel" : m.error().Message();
    });
  for (auto& t : threads) t.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(faults[k], "") << "thread " << k;
  EXPECT_EQ(whole.load(), kThreads / 2);
  EXPECT_EQ(cancelled.load(), kThreads / 2);
  // The engines still serve once the stalled transfers are gone.
  auto after = c.Get(Background(), s.Url("/n/0"));
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(Body(*after), body(0));
}

TEST(FakeTransport, ScriptsRepliesAndRecordsRequests) {
  auto fake = std::make_shared<FakeTransport>();
  fake->OnText("https://api.test/v1?q=a", "{}", "application/json");
  FakeTransport::Reply limited;
  limited.status = 429;
  fake->Queue("https://api.test/v1?q=a", limited);
  Client c;
  c.transport = fake;
  auto r1 = c.Get(Background(), "https://api.test/v1?q=a");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status_code, 429);
  auto r2 = c.Get(Background(), "https://api.test/v1?q=a#frag");
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status_code, 200);
  EXPECT_EQ(ReadAll(*r2->body).value(), "{}");
  auto r3 = c.Get(Background(), "https://api.test/other");
  ASSERT_FALSE(r3);
  EXPECT_NE(r3.error().Message().find("fake transport: no reply for https://api.test/other"),
            std::string::npos);
  EXPECT_EQ(fake->RequestCount(), 3u);

  FakeTransport::Reply moved;
  moved.status = 302;
  moved.header.Set("Location", "/other");
  fake->On("https://api.test/r", moved);
  fake->OnText("https://api.test/other", "landed");
  auto r4 = c.Get(Background(), "https://api.test/r");
  ASSERT_TRUE(r4);
  EXPECT_EQ(ReadAll(*r4->body).value(), "landed");
  EXPECT_EQ(r4->request->url.String(), "https://api.test/other");
}

}  // namespace
}  // namespace quarn::lib::http
