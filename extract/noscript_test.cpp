/*
 * Checks when a noscript's markup replaces it, by running unwrapContentNoscripts on whole pages
 * and then querying the changed tree. The cases vary how much text stands inside the noscript and
 * how much beside it.
 */
#include "extract/noscript.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/html/parse.h"
#include "lib/html/selector.h"

namespace quarn::extract {
namespace {

// The running number keeps the paragraphs distinct from one another.
std::string para(const std::string& words, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<p>" + words + " " + std::to_string(i) + ".</p>";
  return out;
}

TEST(UnwrapContentNoscripts, OnlyWhenTheNoscriptIsThePage) {
  // Thirty paragraphs of ten words, about 300 in all, far outweigh the splash text or the notice.
  const std::string posts = para("The first reply explains how the resolver picks versions", 30);
  struct Case {
    const char* what;
    std::string page;
    bool unwrapped;
  } cases[] = {
      {"content served only without scripting",
       "<body><div id=splash>Loading</div><noscript><div id=main>" + posts +
           "</div></noscript></body>",
       true},
      {"a notice asking for scripting",
       "<body><noscript><p>Please enable JavaScript to use this site.</p></noscript>" + posts +
           "</body>",
       false},
      {"a page with its own text beside a long fallback",
       "<body><article>" + posts + "</article><noscript><div>" + posts + "</div></noscript></body>",
       false},
      {"an image fallback", "<body><noscript><img src=a.jpg></noscript>" + posts + "</body>",
       false},
  };
  for (const Case& c : cases) {
    auto doc = lib::html::Parse(c.page);
    // This call changes the document, so it has to come before the queries below.
    EXPECT_EQ(unwrapContentNoscripts(*doc), c.unwrapped) << c.what;
    // Unwrapped, its markup is elements of the page; left, the noscript stays.
    EXPECT_EQ(lib::html::MustCompile("noscript").MatchFirst(doc->Root()) == nullptr, c.unwrapped)
        << c.what;
    // Only the unwrapped case has a #main, so finding its paragraphs shows the text was parsed
    // into elements.
    if (c.unwrapped) EXPECT_NE(lib::html::MustCompile("#main p").MatchFirst(doc->Root()), nullptr);
  }
}

}  // namespace
}  // namespace quarn::extract
