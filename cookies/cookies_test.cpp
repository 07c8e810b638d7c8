/*
 * Tests the cookie jar from single file lines up to loading real files. Most cases feed text
 * through MustParse with a clock fixed by At, so expiry does not depend on the day the tests run,
 * and then compare the kept cookies, the skipped lines or the results of For and Fingerprint. The
 * Load test writes files into a temporary folder to reach the size limits and the refusal of
 * special files.
 */
#include "cookies/cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/base/fs.h"

namespace quarn::cookies {
namespace {

namespace base = lib::base;

constexpr int64_t kNow = 1893456000;           // 2030-01-01
constexpr const char* kFuture = "4102444800";  // 2100-01-01

// The tests' time, 2030-01-01 unless a test moves it.
base::WallClock At(const base::Time& now) {
  // The clock holds a reference, not a copy: a test that changes its time variable moves the jar's
  // time too, and that variable must outlive the jar's use of the clock.
  return [&now] { return now; };
}
const base::Time kNowTime = base::Time::Unix(kNow);

// Gives null after a failed parse, as a fatal ASSERT cannot be used in a function that returns a
// value; callers that need a clear stop assert on the result.
JarPtr MustParse(std::string_view data, base::WallClock clock = At(kNowTime)) {
  auto r = Parse(data, std::move(clock));
  EXPECT_TRUE(r) << r.error().Message();
  return r.value_or(nullptr);
}

// Dereferences without a check, so it is only for literals known to parse.
lib::url::URL U(std::string_view s) {
  return *lib::url::Parse(s);
}

std::vector<std::string> Names(const std::vector<Cookie>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.name);
  return out;
}

// Each row is parsed as a file of its own. The row with expiry 5 and an empty name expects
// "expired" because expiry is judged before the name, while the same empty name with a future
// expiry is skipped.
TEST(Parse, LineRules) {
  struct {
    std::string line;
    const char* want;  // "skip", "expired" or the cookie's name
  } cases[] = {
      {"# Netscape HTTP Cookie File", "skip"},
      {"   \t ", "skip"},
      {".Example.COM\tTRUE\t/\tFALSE\t0\tdot\tv", "dot"},
      {"#HttpOnly_example.com\tFALSE\t/\tFALSE\t0\tho\tv", "ho"},
      {"example.com\tfalse\t/\tFalse\t0\tcase\tv", "case"},
      {"example.com\t1\t/\tFALSE\t0\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tyes\t0\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t0\ttabs\ta\tb\tc", "skip"},  // tabs cannot be sent
      {"example.com\tTRUE\t/\tFALSE\t0\tsix", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t-1\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t 5\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t1e9\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t99999999999999999999\tn\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t5\t\tv", "expired"},
      {"example.com\tTRUE\t/\tFALSE\t" + std::string(kFuture) + "\t\tv", "skip"},
      {"example.com\tTRUE\t/\tFALSE\t+" + std::string(kFuture) + "\tplus\tv", "plus"},
      {"example.com\tTRUE\tdocs\tFALSE\t0\tn\tv", "skip"},
      {"example.com\tTRUE\t\tFALSE\t0\tn\tv", "skip"},
      {" example.com\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {"..example.com\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {"example.com.\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {"-bad.com\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {"ex_ample.com\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {std::string(64, 'a') + ".com\tTRUE\t/\tFALSE\t0\tn\tv", "skip"},
      {"192.168.0.1\tFALSE\t/\tFALSE\t0\tip4\tv", "ip4"},
      {"::1\tFALSE\t/\tFALSE\t0\tip6\tv", "ip6"},
  };
  for (auto& c : cases) {
    // The added "\r\n" makes every row also check that a carriage return does not end up in the
    // last field.
    auto jar = MustParse(c.line + "\r\n");
    ASSERT_TRUE(jar);
    // A one-line file has one outcome, so the two counters tell it. An unsendable cookie raises
    // neither and shows as "skip", as in the row with tabs in its value.
    std::string got = jar->Len() == 1       ? jar->Cookies()[0].name
                      : jar->Expired() == 1 ? "expired"
                                            : "skip";
    EXPECT_EQ(got, c.want) << c.line;
  }
  // Checks whole fields rather than the outcome: the first line ends in two carriage returns that
  // must both go, and the second has an empty value after its last tab.
  auto jar = MustParse(".Example.COM\tFALSE\t/p\tTRUE\t" + std::string(kFuture) + "\tn\ta=b\r\r\n" +
                       "#HttpOnly_x.org\tTRUE\t/\tfalse\t0\th\t\n");
  ASSERT_EQ(jar->Len(), 2);
  // The second field is FALSE in the file, so host_only is true here.
  Cookie want{"example.com", true, "/p", true, false, base::Time::Unix(4102444800), "n", "a=b"};
  EXPECT_EQ(jar->Cookies()[0], want);
  EXPECT_TRUE(jar->Cookies()[1].http_only);
  EXPECT_FALSE(jar->Cookies()[1].host_only);
  EXPECT_TRUE(jar->Cookies()[1].expires.IsZero());
  EXPECT_EQ(jar->Cookies()[1].value, "");
}

// A cookie that cannot be sent as it stands (RFC 6265 section 4.1.1) is
// left out with its line number and a reason that never shows the value;
// the other cookies of the file stay.
TEST(Parse, UnsendableCookiesAreSkippedByLine) {
  const std::string head = "example.com\tTRUE\t/\tFALSE\t0\t";
  struct {
    std::string name_and_value;
    std::string reason;  // empty: sent
  } cases[] = {
      {"ok\tabc-._~!#$%&'()*+/:<=>?@[]^`{|}", ""},
      {"quoted\t\"abc\"", ""},
      {"empty\t", ""},
      {"nul\tv" + std::string(1, '\0') + "w", "its value holds a control byte"},
      {"soh\tv\x01", "its value holds a control byte"},
      {"semi\tv;x=y", "its value holds ';', which would end the cookie"},
      {"space\ta b", "its value holds \" \", which a cookie value cannot carry"},
      {"comma\ta,b", "its value holds \",\", which a cookie value cannot carry"},
      {"utf8\t\xc3\xa9", "its value holds a byte above 0x7E"},
      {"bad=name\tv", "its name holds a character that a cookie name cannot carry"},
      {"bad name\tv", "its name holds a character that a cookie name cannot carry"},
  };
  std::string file = "# Netscape HTTP Cookie File\n";
  for (const auto& c : cases) file += head + c.name_and_value + "\n";
  auto jar = MustParse(file);
  std::vector<std::string> kept;
  for (const auto& c : jar->Cookies()) kept.push_back(c.name);
  EXPECT_EQ(kept, (std::vector<std::string>{"ok", "quoted", "empty"}));
  std::vector<std::pair<int, std::string>> want, got;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (!cases[i].reason.empty()) want.emplace_back(static_cast<int>(i) + 2, cases[i].reason);
  for (const auto& l : jar->Unsendable()) got.emplace_back(l.line, l.reason);
  EXPECT_EQ(got, want);
}

// The Cookie header stops short of kMaxHeaderBytes, counting what it left out.
TEST(HeaderValue, Bounded) {
  // Far more cookies than fit: 5000 pairs need about 60000 bytes against a limit of 32768.
  std::vector<Cookie> many(5000,
                           Cookie{"example.com", false, "/", false, false, {}, "name", "value"});
  size_t dropped = 0;
  std::string line = HeaderValue(many, dropped);
  EXPECT_LE(line.size(), kMaxHeaderBytes);
  // A further pair takes 12 bytes, so a full line ends less than 12 below the limit; 20 leaves
  // some room.
  EXPECT_GT(line.size(), kMaxHeaderBytes - 20);
  // Adding 2 makes up for the first pair having no "; ", so each kept cookie counts 12 bytes. Here
  // 2730 fit in 10 + 2729 * 12 = 32758 bytes, (32758 + 2) / 12 gives 2730 back, and 2270 are
  // dropped.
  EXPECT_EQ(dropped, 5000 - (line.size() + 2) / 12);
  EXPECT_EQ(HeaderValue({many[0], many[1]}, dropped), "name=value; name=value");
  // The count left by the call before must be reset, not added to.
  EXPECT_EQ(dropped, 0u);
}

TEST(Jar, ForMatchesDomainPathAndScheme) {
  // The names tell which rule each line is for. The address line allows subdomains on purpose:
  // "x.10.0.0.1" must get nothing even so, because an address matches only itself.
  auto jar = MustParse(
      "example.com\tFALSE\t/\tFALSE\t0\thostonly\tv\n"
      "example.com\tTRUE\t/\tFALSE\t0\tdomain\tv\n"
      "example.com\tTRUE\t/docs\tFALSE\t0\tdocs\tv\n"
      "example.com\tTRUE\t/a/b\tFALSE\t0\tab\tv\n"
      "example.com\tTRUE\t/\tTRUE\t0\tsecure\tv\n"
      "10.0.0.1\tTRUE\t/\tFALSE\t0\tip\tv\n");
  struct {
    const char* url;
    std::vector<std::string> want;
  } cases[] = {
      {"https://example.com", {"hostonly", "domain", "secure"}},
      {"http://example.com/", {"hostonly", "domain"}},
      {"http://WWW.Example.com./", {"domain"}},
      {"http://badexample.com/", {}},
      {"http://example.com/docs", {"docs", "hostonly", "domain"}},
      {"http://example.com/docs/", {"docs", "hostonly", "domain"}},
      {"http://example.com/docs/a", {"docs", "hostonly", "domain"}},
      {"http://example.com/docsearch", {"hostonly", "domain"}},
      {"http://example.com/a/b/c", {"ab", "hostonly", "domain"}},
      {"http://10.0.0.1:8080/", {"ip"}},
      {"http://x.10.0.0.1/", {}},
  };
  for (auto& c : cases) {
    auto u = U(c.url);
    // Compares order as well as membership: "docs" and "ab" come first for their longer paths
    // although they stand later in the file.
    EXPECT_EQ(Names(jar->For(u)), c.want) << c.url;
  }
  EXPECT_TRUE(For(nullptr, nullptr).empty());
  EXPECT_TRUE(For(jar.get(), nullptr).empty());
  EXPECT_EQ(Len(nullptr), 0);
}

TEST(Jar, ExpiryAtCallTimeAndFingerprint) {
  std::string a = "example.com\tTRUE\t/\tTRUE\t4102444800\tsid\tabc\n";
  std::string b = "#HttpOnly_www.example.com\tFALSE\t/docs\tFALSE\t0\tt\tx=y\n";
  auto ab = MustParse(a + b);
  // Golden values: SHA-256 over length-prefixed fields, computed independently.
  EXPECT_EQ(ab->Fingerprint(), "df9f7a4f52ea8994");
  // The same two cookies in the other order give another value, as the hash follows file order.
  EXPECT_EQ(MustParse(b + a)->Fingerprint(), "3dd5cc61bb2d28ac");
  EXPECT_EQ(Fingerprint(nullptr), "");
  EXPECT_EQ(MustParse("")->Fingerprint(), "");

  // Declared before the jar whose clock refers to it, and so destroyed after it.
  base::Time now = kNowTime;
  auto soon =
      MustParse("example.com\tTRUE\t/\tFALSE\t" + std::to_string(kNow + 60) + "\ts\tv\n", At(now));
  EXPECT_EQ(soon->For(U("http://example.com/")).size(), 1u);
  EXPECT_NE(soon->Fingerprint(), "");
  // The cookie expires 60 seconds after the start, so two minutes put it in the past without
  // parsing again.
  now = now.Add(std::chrono::minutes(2));
  EXPECT_TRUE(soon->For(U("http://example.com/")).empty());
  EXPECT_EQ(soon->Fingerprint(), "");
  // Len counts what was kept at parse time, so a cookie that expires later still counts.
  EXPECT_EQ(soon->Len(), 1);
}

TEST(Load, LineLengthLimitAndErrors) {
  auto dir = base::MkdirTemp("", "cookies-test-*");
  ASSERT_TRUE(dir);
  auto write = [&](const std::string& name, const std::string& data) {
    std::string p = *dir + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the byte counts exact.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  };
  std::string prefix = "example.com\tTRUE\t/\tFALSE\t0\tn\t";
  // Fills the line to exactly 1048576 bytes, the 1 in the subtraction being the newline: the
  // longest line that passes.
  std::string exact = prefix + std::string((1 << 20) - prefix.size() - 1, 'v') + "\n";
  ASSERT_EQ(exact.size(), size_t{1} << 20);
  auto ok = Load(base::Environment(), write("exact.txt", exact));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ((*ok)->Len(), 1);
  // Without its newline the same line has 1048575 bytes, the longest last line that passes.
  auto last_ok = Load(base::Environment(), write("last.txt", exact.substr(0, exact.size() - 1)));
  ASSERT_TRUE(last_ok);
  EXPECT_EQ((*last_ok)->Len(), 1);

  // One more 'v' than in the exact line, so 1048577 bytes with the newline.
  auto too_long =
      Load(base::Environment(),
           write("long.txt", prefix + std::string((1 << 20) - prefix.size(), 'v') + "\n"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Message(), "cookie file: bufio.Scanner: token too long");
  // Has 1048576 bytes and no newline: the length that passes with a line end inside it fails here,
  // because the missing one is counted.
  auto last_long =
      Load(base::Environment(), write("lastlong.txt", exact.substr(0, exact.size() - 1) + "v"));
  EXPECT_FALSE(last_long);

  // Devices and FIFOs are refused without reading (or waiting on) them.
  std::string fifo = *dir + "/fifo";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (std::string p : {std::string("/dev/zero"), fifo}) {
    auto r = Load(base::Environment(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "cookie file: open " + p + ": not a regular file");
  }
  // One byte over the cap, and made of newlines only: as blank lines they would parse without
  // error, so the failure can come only from the size.
  auto huge = Load(base::Environment(), write("huge.txt", std::string(kMaxFileSize + 1, '\n')));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(),
            "cookie file: read " + *dir + "/huge.txt: file too large (over 64 MiB)");

  auto missing = Load(base::Environment(), *dir + "/missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("cookie file: ")) << missing.error().Message();
  (void)base::RemoveAll(*dir);  // cleanup
}

TEST(ExpandPath, Home) {
  // Any absolute folder stands for the home; gtest's own temporary one is at hand.
  const std::string home = testing::TempDir() + "u";
  const base::Environment env({"HOME=" + home});
  // The joined path is also cleaned: "a/.." cancels out.
  EXPECT_EQ(ExpandPath(env, "~/a/../b.txt"), home + "/b.txt");
  // Only "~/" is expanded; another user's home is left as written.
  EXPECT_EQ(ExpandPath(env, "~user/x"), "~user/x");
  EXPECT_EQ(ExpandPath(env, "/abs/x"), "/abs/x");
  EXPECT_EQ(ExpandPath(base::Environment(), "~/x"), "~/x");  // no home: unchanged
}

}  // namespace
}  // namespace quarn::cookies
