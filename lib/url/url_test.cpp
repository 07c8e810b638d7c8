#include "lib/url/url.h"

#include <gtest/gtest.h>

// g++ 12 warns about members left out of designated initializers, which is
// how the expected URLs below are written.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn::lib::url {
namespace {

// The fields a parse should produce; `str` is the expected String() when it
// differs from the input.
struct ParseCase {
  std::string in;
  URL want;
  std::string str;
};

URL WithUser(URL u, Userinfo ui) {
  u.user = std::move(ui);
  return u;
}

void ExpectSameURL(const URL& got, const URL& want, const std::string& in) {
  EXPECT_EQ(got.scheme, want.scheme) << in;
  EXPECT_EQ(got.opaque, want.opaque) << in;
  ASSERT_EQ(got.user.has_value(), want.user.has_value()) << in;
  if (want.user) {
    EXPECT_EQ(got.user->username, want.user->username) << in;
    EXPECT_EQ(got.user->password, want.user->password) << in;
    EXPECT_EQ(got.user->password_set, want.user->password_set) << in;
  }
  EXPECT_EQ(got.host, want.host) << in;
  EXPECT_EQ(got.path, want.path) << in;
  EXPECT_EQ(got.raw_path, want.raw_path) << in;
  EXPECT_EQ(got.omit_host, want.omit_host) << in;
  EXPECT_EQ(got.force_query, want.force_query) << in;
  EXPECT_EQ(got.raw_query, want.raw_query) << in;
  EXPECT_EQ(got.fragment, want.fragment) << in;
  EXPECT_EQ(got.raw_fragment, want.raw_fragment) << in;
}

TEST(UrlParse, FieldsAndRoundTrip) {
  const std::vector<ParseCase> cases = {
      {"http://www.google.com", {.scheme = "http", .host = "www.google.com"}, ""},
      {"http://www.google.com/", {.scheme = "http", .host = "www.google.com", .path = "/"}, ""},
      {"http://www.google.com/file%20one%26two",
       {.scheme = "http",
        .host = "www.google.com",
        .path = "/file one&two",
        .raw_path = "/file%20one%26two"},
       ""},
      {"http://www.google.com/#file%20one%26two",
       {.scheme = "http",
        .host = "www.google.com",
        .path = "/",
        .fragment = "file one&two",
        .raw_fragment = "file%20one%26two"},
       ""},
      {"ftp://john%20doe@www.google.com/",
       WithUser({.scheme = "ftp", .host = "www.google.com", .path = "/"}, User("john doe")), ""},
      {"http://www.google.com/?",
       {.scheme = "http", .host = "www.google.com", .path = "/", .force_query = true},
       ""},
      {"http://www.google.com/?foo=bar?",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "foo=bar?"},
       ""},
      {"http://www.google.com/a%20b?q=c+d",
       {.scheme = "http", .host = "www.google.com", .path = "/a b", .raw_query = "q=c+d"},
       ""},
      // No "//" after the scheme: opaque.
      {"http:www.google.com/?q=go+language",
       {.scheme = "http", .opaque = "www.google.com/", .raw_query = "q=go+language"},
       ""},
      {"mailto:/webmaster@golang.org",
       {.scheme = "mailto", .path = "/webmaster@golang.org", .omit_host = true},
       ""},
      {"mailto:webmaster@golang.org", {.scheme = "mailto", .opaque = "webmaster@golang.org"}, ""},
      {"MaIlTo:webmaster@golang.org",
       {.scheme = "mailto", .opaque = "webmaster@golang.org"},
       "mailto:webmaster@golang.org"},
      {"magnet:?xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn",
       {.scheme = "magnet", .raw_query = "xt=urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a&dn"},
       ""},
      {"/foo?query=http://bad", {.path = "/foo", .raw_query = "query=http://bad"}, ""},
      {"//foo", {.host = "foo"}, ""},
      {"//user@foo/path?a=b",
       WithUser({.host = "foo", .path = "/path", .raw_query = "a=b"}, User("user")), ""},
      {"///threeslashes", {.path = "///threeslashes"}, ""},
      {"a/b/c", {.path = "a/b/c"}, ""},
      {"file:///home/adg/rabbits", {.scheme = "file", .path = "/home/adg/rabbits"}, ""},
      {"http://example.com//foo", {.scheme = "http", .host = "example.com", .path = "//foo"}, ""},
      // Userinfo: the last '@' ends it; special characters come back escaped.
      {"http://user:password@google.com",
       WithUser({.scheme = "http", .host = "google.com"}, UserPassword("user", "password")), ""},
      {"http://j@ne:password@google.com",
       WithUser({.scheme = "http", .host = "google.com"}, UserPassword("j@ne", "password")),
       "http://j%40ne:password@google.com"},
      {"http://jane:p@ssword@google.com",
       WithUser({.scheme = "http", .host = "google.com"}, UserPassword("jane", "p@ssword")),
       "http://jane:p%40ssword@google.com"},
      {"http://%3Fam:pa%3Fsword@google.com",
       WithUser({.scheme = "http", .host = "google.com"}, UserPassword("?am", "pa?sword")), ""},
      {"http://:pw@host/",
       WithUser({.scheme = "http", .host = "host", .path = "/"}, UserPassword("", "pw")), ""},
      // Hosts: IPv4, IPv6 with and without zones and ports, sub-delims.
      {"http://192.168.0.1:8080/", {.scheme = "http", .host = "192.168.0.1:8080", .path = "/"}, ""},
      {"http://192.168.0.2:/foo", {.scheme = "http", .host = "192.168.0.2:", .path = "/foo"}, ""},
      {"http://[fe80::1]:8080/", {.scheme = "http", .host = "[fe80::1]:8080", .path = "/"}, ""},
      {"http://[fe80::1%25en0]/", {.scheme = "http", .host = "[fe80::1%en0]", .path = "/"}, ""},
      {"http://[fe80::1%25%65%6e%301-._~]:8080/",
       {.scheme = "http", .host = "[fe80::1%en01-._~]:8080", .path = "/"},
       "http://[fe80::1%25en01-._~]:8080/"},
      {"tcp://[2020::2020:20:2020:2020%25Windows%20Loves%20Spaces]:2020",
       {.scheme = "tcp", .host = "[2020::2020:20:2020:2020%Windows Loves Spaces]:2020"},
       ""},
      {"http://2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080/foo",
       {.scheme = "http", .host = "2b01:e34:ef40:7730:8e70:5aff:fefe:edac:8080", .path = "/foo"},
       ""},
      {"mysql://a,b,c/bar", {.scheme = "mysql", .host = "a,b,c", .path = "/bar"}, ""},
      {"scheme://!$&'()*+,;=hello!:1/path",
       {.scheme = "scheme", .host = "!$&'()*+,;=hello!:1", .path = "/path"},
       ""},
      {"myscheme://authority<\"hi\">/foo",
       {.scheme = "myscheme", .host = "authority<\"hi\">", .path = "/foo"},
       ""},
      {"http://hello.世界.com/foo",
       {.scheme = "http", .host = "hello.世界.com", .path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      {"http://hello.%e4%b8%96%e7%95%8c.com/foo",
       {.scheme = "http", .host = "hello.世界.com", .path = "/foo"},
       "http://hello.%E4%B8%96%E7%95%8C.com/foo"},
      // Raw paths survive when they are a valid but non-default encoding.
      {"http://rest.rsc.io/foo%2fbar/baz%2Fquux?alt=media",
       {.scheme = "http",
        .host = "rest.rsc.io",
        .path = "/foo/bar/baz/quux",
        .raw_path = "/foo%2fbar/baz%2Fquux",
        .raw_query = "alt=media"},
       ""},
      {"http://host/!$&'()*+,;=:@[hello]",
       {.scheme = "http",
        .host = "host",
        .path = "/!$&'()*+,;=:@[hello]",
        .raw_path = "/!$&'()*+,;=:@[hello]"},
       ""},
      {"http://www.google.com/?q=go+language#foo%26bar",
       {.scheme = "http",
        .host = "www.google.com",
        .path = "/",
        .raw_query = "q=go+language",
        .fragment = "foo&bar",
        .raw_fragment = "foo%26bar"},
       ""},
      {"*", {.path = "*"}, ""},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().Message();
    ExpectSameURL(*u, c.want, c.in);
    EXPECT_EQ(u->String(), c.str.empty() ? c.in : c.str) << c.in;
  }
}

TEST(UrlParse, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
      {"http://[::1]:namedport",
       "parse \"http://[::1]:namedport\": invalid port \":namedport\" after host"},
      {"http://x:namedport",
       "parse \"http://x:namedport\": invalid port \":namedport\" after host"},
      {"http://[::1]a", "parse \"http://[::1]a\": invalid port \"a\" after host"},
      {"http://[::1]%23", "parse \"http://[::1]%23\": invalid port \"%23\" after host"},
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://a b.com/", "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"http://%41:8080/", "parse \"http://%41:8080/\": invalid URL escape \"%41\""},
      {"http://192.168.0.%31/", "parse \"http://192.168.0.%31/\": invalid URL escape \"%31\""},
      {"http://[fe80::1%2en0]/", "parse \"http://[fe80::1%2en0]/\": invalid URL escape \"%2e\""},
      {"http://[fe80::1%25%0a]/", "parse \"http://[fe80::1%25%0a]/\": invalid URL escape \"%0a\""},
      {"http://www.google.com/%zzzz",
       "parse \"http://www.google.com/%zzzz\": invalid URL escape \"%zz\""},
      {"/a%z", "parse \"/a%z\": invalid URL escape \"%z\""},
      {"/a%", "parse \"/a%\": invalid URL escape \"%\""},
      {"http://us er@host/", "parse \"http://us er@host/\": net/url: invalid userinfo"},
      {"http://foo.com/\x7f",
       "parse \"http://foo.com/\\x7f\": net/url: invalid control character in URL"},
      {"http://foo.com/\nbar",
       "parse \"http://foo.com/\\nbar\": net/url: invalid control character in URL"},
      // A bad path is reported without the fragment, a bad fragment with it.
      {"/%zz#frag", "parse \"/%zz\": invalid URL escape \"%zz\""},
      {"/ok#%zz", "parse \"/ok#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& [in, want] : cases) {
    auto u = Parse(in);
    ASSERT_FALSE(u.has_value()) << in;
    EXPECT_EQ(u.error().Message(), want);
  }
}

TEST(UrlParse, ErrorValueCarriesOpURLAndCause) {
  auto u = Parse("http://%41/");
  ASSERT_FALSE(u);
  const auto* ue = base::As<URLError>(u.error());
  ASSERT_NE(ue, nullptr);
  EXPECT_EQ(ue->Op(), "parse");
  EXPECT_EQ(ue->URL(), "http://%41/");
  const auto* ee = base::As<EscapeError>(u.error());
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Escape(), "%41");
}

TEST(UrlParseRequestURI, Rules) {
  auto ok = ParseRequestURI("/path?q=1#not-a-fragment");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->path, "/path");
  EXPECT_EQ(ok->raw_query, "q=1#not-a-fragment");
  EXPECT_EQ(ok->fragment, "");

  // "//" without a scheme is a path here, not an authority.
  auto p = ParseRequestURI("//not.a.host/x");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->host, "");
  EXPECT_EQ(p->path, "//not.a.host/x");

  EXPECT_EQ(ParseRequestURI("").error().Message(), "parse \"\": empty url");
  EXPECT_EQ(ParseRequestURI("foo.html").error().Message(),
            "parse \"foo.html\": invalid URI for request");
  EXPECT_TRUE(ParseRequestURI("http://example.com/a b"));
  EXPECT_TRUE(ParseRequestURI("*"));
}

TEST(UrlResolve, RFC3986Examples) {
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Section 5.4.1, normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Section 5.4.2, abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = base->Parse(ref);
    ASSERT_TRUE(got) << ref;
    EXPECT_EQ(got->String(), want) << ref;
  }
}

TEST(UrlResolve, GoSpecificCases) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"http://foo.com?a=b", "https://bar.com/", "https://bar.com/"},
      {"http://foo.com/", "https://bar.com/?a=b", "https://bar.com/?a=b"},
      {"http://foo.com/", "https://bar.com/?", "https://bar.com/?"},
      {"http://foo.com/bar", "mailto:foo@example.com", "mailto:foo@example.com"},
      {"http://foo.com/dir/", "#frag", "http://foo.com/dir/#frag"},
      {"http://foo.com", "bar", "http://foo.com/bar"},
      {"http://foo.com/bar/baz", "quux/./dotdot/../tail", "http://foo.com/bar/quux/tail"},
      {"http://foo.com/bar/baz", "../../../../../quux", "http://foo.com/quux"},
      {"http://foo.com/bar", "http://other.com/./a/../b/", "http://other.com/b/"},
      {"http://foo.com/bar", "//other.com/x/..", "http://other.com/"},
      {"https://user:pw@a.com/x/y", "z?q", "https://user:pw@a.com/x/z?q"},
      // An escaped slash in the reference stays escaped.
      {"https://go.dev", "x%2Fy", "https://go.dev/x%2Fy"},
      {"http://a/b/", "c%20d", "http://a/b/c%20d"},
      // An opaque base keeps its opaque part for an empty path.
      {"mailto:a@b.c?x", "?y", "mailto:a@b.c?y"},
  };
  for (const auto& [b, ref, want] : cases) {
    auto base = Parse(b);
    ASSERT_TRUE(base) << b;
    auto got = base->Parse(ref);
    ASSERT_TRUE(got) << ref;
    EXPECT_EQ(got->String(), want) << b << " + " << ref;
  }
  auto base = Parse("http://a/b");
  EXPECT_EQ(base->Parse("%zz").error().Message(), "parse \"%zz\": invalid URL escape \"%zz\"");
}

TEST(UrlMethods, StringOfBuiltURLs) {
  // A first segment with a colon gets "./" so it does not read as a scheme.
  EXPECT_EQ((URL{.path = "this:that"}).String(), "./this:that");
  EXPECT_EQ((URL{.path = "a/this:that"}).String(), "a/this:that");
  // A relative path after a host gains its slash.
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .path = "p"}).String(), "http://h/p");
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .path = "/a?b#c"}).String(), "http://h/a%3Fb%23c");
  // A raw path that does not decode to the path is ignored.
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .path = "/a/b", .raw_path = "/x"}).String(),
            "http://h/a/b");
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .path = "/a b", .raw_path = "/a b"}).String(),
            "http://h/a%20b");
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .fragment = "a b#c"}).String(),
            "http://h#a%20b%23c");
  EXPECT_EQ((URL{.scheme = "http", .host = "h", .fragment = "!()*'"}).String(), "http://h#!()*%27");
}

TEST(UrlMethods, HostnamePortRequestURIRedacted) {
  const std::vector<std::tuple<std::string, std::string, std::string>> hosts = {
      {"localhost:8080", "localhost", "8080"},
      {"[1:2::3]:8080", "1:2::3", "8080"},
      {"[1:2::3]", "1:2::3", ""},
      {"localhost", "localhost", ""},
      {"[::1]:", "::1", ""},
      {"localhost:", "localhost", ""},
  };
  for (const auto& [host, name, port] : hosts) {
    URL u{.scheme = "http", .host = host};
    EXPECT_EQ(u.Hostname(), name) << host;
    EXPECT_EQ(u.Port(), port) << host;
  }

  EXPECT_EQ((URL{.scheme = "http", .host = "example.com"}).RequestURI(), "/");
  EXPECT_EQ((URL{.scheme = "http", .host = "e", .path = "/a b", .raw_query = "q=go+language"})
                .RequestURI(),
            "/a%20b?q=go+language");
  EXPECT_EQ(
      (URL{.scheme = "http", .opaque = "//other.example.com/%2F/%2F/", .host = "e"}).RequestURI(),
      "http://other.example.com/%2F/%2F/");
  EXPECT_EQ((URL{.scheme = "myschema", .opaque = "opaque", .raw_query = "q=1"}).RequestURI(),
            "opaque?q=1");
  EXPECT_EQ((URL{.path = "/foo", .force_query = true}).RequestURI(), "/foo?");

  const std::vector<std::pair<std::string, std::string>> redacted = {
      {"http://user:password@example.com/p", "http://user:xxxxx@example.com/p"},
      {"http://:password@example.com", "http://:xxxxx@example.com"},
      {"http://user@example.com", "http://user@example.com"},
      {"http://example.com", "http://example.com"},
  };
  for (const auto& [in, want] : redacted) EXPECT_EQ(Parse(in)->Redacted(), want);
  EXPECT_EQ(StripPassword(*Parse("http://us%20er:p%40ss@example.com/")),
            "http://us er:***@example.com/");
  EXPECT_EQ(StripPassword(*Parse("http://user@example.com/")), "http://user@example.com/");
}

// A password is redacted where Parse would find one, in a URL as written
// (parsed or not) and in free text, and the rest is left as it was.
TEST(UrlRedact, PasswordsBecomeStars) {
  const std::pair<std::string, std::string> urls[] = {
      {"http://alice:S3cr3tPW@host/p?q#f", "http://alice:***@host/p?q#f"},
      {"HTTPS://alice:pw@host:8080", "HTTPS://alice:***@host:8080"},
      {"http://a:b:c@d@host/x@y", "http://a:***@host/x@y"},  // the authority's last "@"
      {"http://:pw@host/", "http://:***@host/"},
      {"http://alice@host/", "http://alice@host/"},
      {"http://alice:@host/", "http://alice:***@host/"},
      {"//alice:pw@host/", "//alice:***@host/"},
      {"http://alice:p w%zz@host/", "http://alice:***@host/"},  // does not parse
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"mailto:alice:pw@host", "mailto:alice:pw@host"},  // no authority
      {"", ""},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(RedactPassword(in), want) << in;

  EXPECT_EQ(
      RedactPasswords("Get \"http://alice:pw@h/a\": HTTP 401 for http://b:x@h2 and "
                      "http://h3/, mail a:b@c"),
      "Get \"http://alice:***@h/a\": HTTP 401 for http://b:***@h2 and http://h3/, mail a:b@c");
  EXPECT_EQ(RedactPasswords("no address"), "no address");

  const std::string from = "http://alice:pw@host:81/a";
  const std::pair<std::string, std::string> links[] = {
      {"http://alice:***@host:81/b?c", "http://alice:pw@host:81/b?c"},
      {"http://alice:***@host:81", "http://alice:pw@host:81"},
      {"http://bob:***@host:81/b", "http://bob:***@host:81/b"},        // another user
      {"http://alice:***@other/b", "http://alice:***@other/b"},        // another host
      {"https://alice:***@host:81/b", "https://alice:***@host:81/b"},  // another scheme
      {"http://host:81/b", "http://host:81/b"},
  };
  for (const auto& [link, want] : links) EXPECT_EQ(RestorePassword(link, from), want) << link;
  EXPECT_EQ(PasswordHidden(*Parse("http://alice:pw@h/a")).String(), "http://alice:%2A%2A%2A@h/a");
  EXPECT_EQ(PasswordHidden(*Parse("http://alice@h/a")).String(), "http://alice@h/a");
  EXPECT_EQ(RestorePassword("http://alice:***@host:81/b", "http://host:81/"),
            "http://alice:***@host:81/b");
  EXPECT_TRUE(Parse("http://x")->IsAbs());
  EXPECT_FALSE(Parse("/x")->IsAbs());
}

TEST(UrlMethods, JoinPath) {
  const std::vector<std::tuple<std::string, std::vector<std::string>, std::string>> cases = {
      {"https://go.googlesource.com", {"go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/a/b/c", {"../../../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/", {"../go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com",
       {"../go", "../../go", "../../../go"},
       "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/../go", {}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com/", {"./go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com//", {"/go"}, "https://go.googlesource.com/go"},
      {"https://go.googlesource.com//",
       {"/go", "a", "b", "c"},
       "https://go.googlesource.com/go/a/b/c"},
      {"https://go.googlesource.com/a%2fb", {"c"}, "https://go.googlesource.com/a%2fb/c"},
      {"https://go.googlesource.com/a%2fb", {"c%2fd"}, "https://go.googlesource.com/a%2fb/c%2fd"},
      {"https://go.googlesource.com/a/b", {"/go"}, "https://go.googlesource.com/a/b/go"},
      {"https://go.googlesource.com/", {}, "https://go.googlesource.com/"},
      {"https://go.googlesource.com/a/", {"b/"}, "https://go.googlesource.com/a/b/"},
      {"https://go.googlesource.com/a/", {"b", ""}, "https://go.googlesource.com/a/b"},
      {"/", {"go"}, "/go"},
      {"a", {"go"}, "a/go"},
      {"a", {"../go"}, "go"},
      {"a/", {"b", "c/"}, "a/b/c/"},
      {"", {"a"}, "a"},
  };
  for (const auto& [base, elems, want] : cases) {
    auto got = JoinPath(base, elems);
    ASSERT_TRUE(got) << base;
    EXPECT_EQ(*got, want) << base;
  }
  EXPECT_FALSE(JoinPath("http://[::1", {"x"}));
}

TEST(UrlEscape, QueryAndPath) {
  const std::string special = " ?&=#+%!<>#\"{}|\\^[]`☺\t:/@$'()*,;";
  EXPECT_EQ(QueryEscape(special),
            "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%"
            "28%29%2A%2C%3B");
  EXPECT_EQ(PathEscape(special),
            "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%"
            "2C%3B");
  EXPECT_EQ(QueryEscape("one two-_.~"), "one+two-_.~");
  EXPECT_EQ(*QueryUnescape(QueryEscape(special)), special);
  EXPECT_EQ(*PathUnescape(PathEscape(special)), special);

  EXPECT_EQ(*QueryUnescape("a+b%41%2f"), "a bA/");
  EXPECT_EQ(*PathUnescape("a+b%41%2f"), "a+bA/");
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"%", "%"},         {"%a", "%a"},      {"%1", "%1"},
      {"123%45%6", "%6"}, {"%zzzzz", "%zz"}, {"x%G0", "%G0"},
  };
  for (const auto& [in, esc] : bad) {
    EXPECT_EQ(QueryUnescape(in).error().Message(), "invalid URL escape \"" + esc + "\"") << in;
    EXPECT_FALSE(PathUnescape(in)) << in;
  }
}

TEST(UrlValues, ParseQuery) {
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a=1", {{"a", {"1"}}}, true},
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, true},
      {"a=1&a=2&a=banana", {{"a", {"1", "2", "banana"}}}, true},
      {"ascii=%3Ckey%3A+0x90%3E", {{"ascii", {"<key: 0x90>"}}}, true},
      {"a=%3B", {{"a", {";"}}}, true},
      {"a%3Bb=1", {{"a;b", {"1"}}}, true},
      {"a&b=&&=c", {{"", {"c"}}, {"a", {""}}, {"b", {""}}}, true},
      {"a=1;b=2", {}, false},
      {"a;b=1", {}, false},
      {"a=1&a=2;a=banana", {{"a", {"1"}}}, false},
      {"a;b&c=1", {{"c", {"1"}}}, false},
      {"a=1&b=2;a=3&c=4", {{"a", {"1"}}, {"c", {"4"}}}, false},
      {"a=%zz&b=1", {{"b", {"1"}}}, false},
  };
  for (const auto& c : cases) {
    Error err;
    Values v = ParseQuery(c.query, &err);
    EXPECT_EQ(static_cast<bool>(err), !c.ok) << c.query;
    Values want;
    for (const auto& [k, vs] : c.want) want.map()[k] = vs;
    EXPECT_EQ(v, want) << c.query;
    EXPECT_EQ(ParseQuery(c.query).has_value(), c.ok) << c.query;
  }
  EXPECT_EQ(ParseQuery("a;b").error().Message(), "invalid semicolon separator in query");
  EXPECT_EQ(ParseQuery("a=%zz").error().Message(), "invalid URL escape \"%zz\"");
  // Query() keeps the good pairs of a malformed query.
  EXPECT_EQ(Parse("http://h/?x=1;y&z=%41")->Query().Get("z"), "A");
}

TEST(UrlValues, AccessorsAndEncode) {
  Values v;
  EXPECT_EQ(v.Encode(), "");
  v.Add("q", "dogs");
  v.Add("q", "&");
  v.Add("q", "7");
  v.Set("oe", "utf8");
  v.Add("a b", "c d");
  EXPECT_EQ(v.Encode(), "a+b=c+d&oe=utf8&q=dogs&q=%26&q=7");
  EXPECT_EQ(v.Get("q"), "dogs");
  EXPECT_EQ(v.Get("missing"), "");
  EXPECT_EQ(v["q"].size(), 3u);
  v.Set("q", "cats");
  EXPECT_EQ(v["q"], std::vector<std::string>{"cats"});
  EXPECT_TRUE(v.Has("oe"));
  v.Del("oe");
  EXPECT_FALSE(v.Has("oe"));
  EXPECT_TRUE(v["oe"].empty());
  // A key with an empty list is present but encodes to nothing.
  v.map()["empty"] = {};
  EXPECT_TRUE(v.Has("empty"));
  EXPECT_EQ(v.Get("empty"), "");
  EXPECT_EQ(v.Encode(), "a+b=c+d&q=cats");
}

}  // namespace
}  // namespace quarn::lib::url
