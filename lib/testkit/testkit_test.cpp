#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/e2e.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"
#include "lib/testkit/stack.h"

namespace quarn::lib::testkit {
namespace {

using namespace std::chrono_literals;

TEST(LoopbackServer, ScriptsRecordsAndDefaults) {
  LoopbackServer srv;
  EXPECT_EQ(srv.Url("x"), "http://127.0.0.1:" + std::to_string(srv.Port()) + "/x");
  srv.Get("/page", Reply::Html("<p>hi</p>").Header("X-Tag", "a"));
  srv.Handle("POST", "/echo", [](const RecordedRequest& r) { return Reply::Json(r.body, 201); });
  srv.Get("/moved", Reply::Redirect("/page", 301));
  Reply untyped = Reply::Text("<html>sniff me");
  untyped.content_type.clear();
  srv.Get("/untyped", untyped);

  httplib::Client c(srv.BaseUrl());
  auto r = c.Get("/page?q=1&r=%20", {{"X-Key", "k1"}, {"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "<p>hi</p>");  // never compressed on the server's own initiative
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r->get_header_value("X-Tag"), "a");

  r = c.Post("/echo", "{\"a\":1}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"a\":1}");
  r = c.Get("/moved");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/page");
  r = c.Get("/untyped");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Content-Type"));
  EXPECT_EQ(r->body, "<html>sniff me");
  r = c.Get("/nothing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);

  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].path, "/page");
  EXPECT_EQ(reqs[0].query, "q=1&r=%20");
  EXPECT_EQ(reqs[0].Header("x-key"), "k1");
  EXPECT_EQ(reqs[0].Header("Accept-Encoding"), "gzip");  // recorded as sent
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].body, "{\"a\":1}");
  EXPECT_EQ(srv.RequestsTo("/moved").size(), 1u);
}

// Collects a body piece by piece with the pieces' count.
struct Pieces {
  std::string body;
  int count = 0;
};

TEST(LoopbackServer, SlowChunkedAndGzipBodies) {
  LoopbackServer srv;
  std::string text(100, 'x');
  srv.Get("/slow", Reply::Text(text).Slow(10, 20ms));
  srv.Get("/chunked", Reply::Text("abcdefghij").Chunked(3, 5ms));
  srv.Get("/gz", Reply::Text("compressed text").Gzip());
  httplib::Client c(srv.BaseUrl());

  Pieces slow;
  auto r = c.Get("/slow", [&](const char* d, size_t n) {
    slow.body.append(d, n);
    ++slow.count;
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(slow.body, text);
  EXPECT_GE(slow.count, 5);  // arrived in several reads
  EXPECT_EQ(r->get_header_value("Content-Length"), "100");

  Pieces chunked;
  r = c.Get("/chunked", [&](const char* d, size_t n) {
    chunked.body.append(d, n);
    ++chunked.count;
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(chunked.body, "abcdefghij");
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_EQ(chunked.count, 4);

  c.set_decompress(false);
  r = c.Get("/gz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
  ASSERT_GE(r->body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(r->body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(r->body[1]), 0x8b);
  EXPECT_EQ(r->body, GzipBytes("compressed text"));
}

TEST(LoopbackServer, StallsUntilReleasedAndCutsShort) {
  LoopbackServer srv;
  srv.Get("/stall", Reply::Text("hello world").StallAfter(5));
  srv.Get("/cut", Reply::Text(std::string(1000, 'y')).CutAfter(100));
  httplib::Client c(srv.BaseUrl());

  std::string got;
  size_t first_piece = 0;
  auto r = c.Get("/stall", [&](const char* d, size_t n) {
    if (got.empty()) {
      first_piece = n;
      srv.Release();  // only now may the rest come
    }
    got.append(d, n);
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(first_piece, 5u);
  EXPECT_EQ(got, "hello world");

  r = c.Get("/cut");
  EXPECT_FALSE(r);  // the connection closed before the announced length

  int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  httplib::Client refused("127.0.0.1", port);
  auto no = refused.Get("/");
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), httplib::Error::Connection);
}

TEST(LoopbackServer, DestructorEndsStalledRequests) {
  auto srv = std::make_unique<LoopbackServer>();
  srv->Get("/hang", Reply::Text("never").StallHeaders());
  std::string url = srv->BaseUrl();
  std::thread client([url] {
    httplib::Client c(url);
    c.set_read_timeout(30, 0);
    c.Get("/hang");
  });
  ASSERT_TRUE(srv->WaitForRequests(1));
  srv.reset();  // must not wait for a Release that never comes
  client.join();
}

TEST(Fixtures, HomeRecordHoldsFreshFoldersOnly) {
  std::string root;
  {
    HomeRecord home;
    root = home.Root();
    EXPECT_EQ(home.Env().Entries(),
              (std::vector<std::string>{
                  "HOME=" + home.Home(), "XDG_CONFIG_HOME=" + home.ConfigDir(),
                  "XDG_CACHE_HOME=" + home.CacheDir(), "XDG_DATA_HOME=" + home.DataDir()}));
    EXPECT_TRUE(base::Stat(home.CacheDir())->IsDir());
    home.Set("QUARN_LIMIT", "3");
    EXPECT_EQ(home.Env().Get("QUARN_LIMIT"), "3");
  }
  EXPECT_FALSE(base::Exists(root));
}

// The child's environment is built from nothing: the test's own variables
// never reach it, and its settings land in the order documented.
TEST(Fixtures, E2EEnvGivesTheChildOnlyItsOwnEnvironment) {
  std::string root;
  {
    E2EEnv e2e("/usr/bin/env");
    root = e2e.Path();
    e2e.extra = {"QUARN_LIMIT=3"};
    auto r = e2e.Run({}, {"A=1"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "PATH=/usr/bin:/bin\nHOME=" + e2e.Home() + "\nXDG_CACHE_HOME=" + e2e.CacheDir() +
                  "\nXDG_CONFIG_HOME=" + e2e.ConfigDir() + "\nXDG_DATA_HOME=" + e2e.DataDir() +
                  "\nQUARN_TAGS_PATH=" + e2e.Join("tags.db") +
                  "\nQUARN_NO_UPDATE_NOTIFIER=1\nCI=true\nQUARN_LIMIT=3\nA=1\n");
    e2e.Set("QUARN_LIMIT", "4");  // replaces, never adds a second entry
    EXPECT_EQ(e2e.extra, std::vector<std::string>{"QUARN_LIMIT=4"});
    e2e.Unset("QUARN_LIMIT");
    e2e.tags_path.clear();
    e2e.quiet_update = false;
    EXPECT_EQ(e2e.Run({}).out.find("QUARN_"), std::string::npos);
    EXPECT_EQ(RunBinary("/bin/pwd", {}, e2e.Options()).out, e2e.Path() + "\n");
  }
  EXPECT_FALSE(base::Exists(root));
}

TEST(Fixtures, FakeExecutableIsFoundOnItsFolder) {
  std::string path_before = base::Getenv("PATH");
  FakeExecutable gh("gh", "echo \"token-$1-$2\"");
  EXPECT_EQ(*base::LookPath("gh", "/nonexistent:" + gh.Dir()), gh.Path());
  auto r = base::RunCommand(base::Background(),
                            base::Command{.argv = {"gh", "auth", "token"}, .path = gh.Path()});
  ASSERT_TRUE(r.Ok()) << r.error.Message();
  EXPECT_EQ(r.out.data, "token-auth-token\n");
  EXPECT_EQ(base::Getenv("PATH"), path_before) << "the process's search path is left alone";
}

TEST(Fixtures, RunBinaryCollectsEverything) {
  BinaryOptions opt;
  opt.stdin_data = "input";
  auto r = RunBinary("/bin/sh", {"-c", "cat; echo; echo err >&2; exit 4"}, opt);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "input\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_FALSE(r.timed_out);

  opt.timeout = 100ms;
  r = RunBinary("/bin/sleep", {"30"}, opt);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);

  r = RunBinary("/nonexistent/quarn", {});
  EXPECT_EQ(r.start_error, "fork/exec /nonexistent/quarn: no such file or directory");
}

TEST(Fixtures, RunBinaryCanGiveStandardErrorATerminal) {
  BinaryOptions opt;
  opt.stderr_terminal = true;
  auto r = RunBinary(
      "/bin/sh", {"-c", "[ -t 2 ] && echo tty >&2; [ -t 1 ] || echo pipe; printf 'a\\nb\\n' >&2"},
      opt);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "pipe\n");
  EXPECT_EQ(r.err, "tty\na\nb\n");
  opt.stderr_terminal = false;
  EXPECT_EQ(RunBinary("/bin/sh", {"-c", "[ -t 2 ] || echo pipe >&2"}, opt).err, "pipe\n");
}

// Uses about 1 KiB of stack per level.
[[gnu::noinline]] int Recurse(int n) {
  volatile char pad[1024];
  pad[0] = static_cast<char>(n);
  if (n == 0) return pad[0];
  int r = Recurse(n - 1);
  return r + pad[0];
}

TEST(Fixtures, SmallStackReallyIsSmall) {
  int shallow = -1;
  EXPECT_TRUE(RunOnSmallStack([&] { shallow = Recurse(16); }));
  EXPECT_GE(shallow, 0);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // About 2 MiB of frames: fine on a normal stack, fatal on 256 KiB.
  EXPECT_DEATH(RunOnSmallStack([] { Recurse(2000); }), "");
}

}  // namespace
}  // namespace quarn::lib::testkit
