#include "httpx/redact.h"

#include <gtest/gtest.h>

#include "lib/base/context.h"
#include "lib/base/format.h"

namespace quarn::httpx {
namespace {

namespace http = lib::http;
namespace base = lib::base;

TEST(Redactor, ValueForms) {
  EXPECT_EQ(ValueForms(" a b/\"c\" "),
            (std::vector<std::string>{" a b/\"c\" ", "a b/\"c\"", "a+b%2F%22c%22",
                                      "a%20b%2F%22c%22", "a b/\\\"c\\\""}));
  EXPECT_EQ(ValueForms("\x01\xff")[4], "\\x01\\xff");
}

TEST(Redactor, HidesEveryForm) {
  auto r = NewValueRedactor({"tok en ", "q\"x"});
  ASSERT_TRUE(r);
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"key=tok en  end", "key=[redacted] end"},    {"key=tok en.", "key=[redacted]."},
      {"?k=tok+en&z", "?k=[redacted]&z"},           {"/p/tok%20en/", "/p/[redacted]/"},
      {R"({"k":"q\"x"})", R"({"k":"[redacted]"})"}, {"nothing here", "nothing here"},
  };
  for (auto& c : cases) EXPECT_EQ(r.String(c.in), c.want) << c.in;
}

TEST(Redactor, LongerFormWinsWhereBothBegin) {
  auto r = NewValueRedactor({"abc", "abcdef"});
  EXPECT_EQ(r.String("xabcdefx abc"), "x[redacted]x [redacted]");
  EXPECT_EQ(r.Forms().front(), "abcdef");
}

TEST(Redactor, NoneChangesNothing) {
  for (auto r : {NewValueRedactor({}), NewValueRedactor({"", ""}), NewValueRedactor({"  ", "\t "}),
                 NewRedactor({}), NewRedactor({{"ftp://bad", {{"X", "secret"}}}}),
                 NewRedactor({{"https://a.example", {{"X-Blank", "   "}}}})}) {
    EXPECT_FALSE(r);
    EXPECT_EQ(r.String("secret"), "secret");
    Error e = base::NewError("secret");
    EXPECT_EQ(r.Error(e), e);
    auto body = http::StringBody(std::string(10, 's'));
    EXPECT_EQ(r.Excerpt(*body, 4), "ssss");
  }
}

TEST(Redactor, FromHeaderValues) {
  auto r = NewRedactor({{"https://a.example", {{"Authorization", "Bearer abc123"}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.String("got Bearer abc123"), "got [redacted]");
  // A blank value beside a real one hides nothing of its own.
  auto mixed = NewRedactor({{"https://a.example", {{"X-Blank", "  "}, {"X-Key", "k1"}}}});
  EXPECT_EQ(mixed.String("a  b k1"), "a  b [redacted]");
}

TEST(Redactor, ErrorKeepsIdentity) {
  auto r = NewValueRedactor({"s3cret"});
  Error plain = Errorf("Get %q: %w", "https://x/?k=other", base::Canceled);
  EXPECT_EQ(r.Error(plain), plain);
  Error secret = Errorf("Get %q: %w", "https://x/?k=s3cret", base::DeadlineExceeded);
  Error red = r.Error(secret);
  EXPECT_NE(red, secret);
  EXPECT_EQ(red.Message(), "Get \"https://x/?k=[redacted]\": context deadline exceeded");
  EXPECT_TRUE(base::Is(red, base::DeadlineExceeded));
  EXPECT_TRUE(base::Is(red, secret));
  EXPECT_FALSE(base::Is(red, base::Canceled));
  EXPECT_FALSE(r.Error(Error()));
}

TEST(Redactor, Excerpt) {
  const std::string secret = "SECRETSECRET";  // 12 bytes
  auto r = NewValueRedactor({secret});
  // A secret that begins inside the limit is replaced whole.
  std::string body(4090, 'a');
  body += secret;
  body += std::string(5000 - body.size(), 'b');
  auto b1 = http::StringBody(body);
  std::string ex = r.Excerpt(*b1, 4096);
  EXPECT_LE(ex.size(), 4096u);
  EXPECT_EQ(ex, std::string(4090, 'a') + "[redac");
  EXPECT_EQ(ex.find("SECR"), std::string::npos);

  // The window ends inside a secret after an earlier replacement made the
  // text shorter than the window: no fragment of it is left.
  const std::string long_secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 bytes
  auto r2 = NewValueRedactor({long_secret});
  auto b2 = http::StringBody(long_secret + "xx" + long_secret + "tail");
  EXPECT_EQ(r2.Excerpt(*b2, 20), "[redacted]xx");  // window 50 ends 18 bytes into the second

  // A body that ends within the window keeps a tail that looks like a prefix.
  auto b3 = http::StringBody("abcSECRET");
  EXPECT_EQ(r.Excerpt(*b3, 100), "abcSECRET");
}

}  // namespace
}  // namespace quarn::httpx
