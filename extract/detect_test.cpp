#include "extract/detect.h"

#include <gtest/gtest.h>

namespace quarn::extract {
namespace {

std::string Para(size_t bytes) {
  return "<p>" + std::string(bytes, 'w') + "</p>";
}

TEST(Detector, Verdicts) {
  Detector d = NewDetector({"  MY-App-Shell ", "   ", ""});
  std::string root = "<div id=\"root\"></div>";
  std::string text300 = Para(300);
  struct Case {
    const char* name;
    std::string html;
    const char* want;
  } cases[] = {
      {"empty page", "", "ambiguous"},
      {"long article with a small script",
       Para(1000) + "<script>" + std::string(500, 'x') + "</script><div id=\"__next\"></div>",
       "static"},
      {"client-rendered payload",
       text300 + root + "<script>" + std::string(2401, 'x') + "</script>", "likely_shell"},
      {"payload of exactly eight times the text",
       text300 + root + "<script>" + std::string(2400, 'x') + "</script>", "static"},
      {"loading page",
       "<p>Loading... please enable JavaScript to run this app." + std::string(250, ' ') +
           std::string(200, 'z') + "</p>",
       "likely_shell"},
      {"noscript asks for JavaScript", "<p>hi</p><noscript>Please turn on JavaScript</noscript>",
       "likely_shell"},
      {"three substantial blocks", Para(30) + Para(30) + Para(30) + "<div id=\"__next\"></div>",
       "ambiguous"},
      {"next.js marker in any case", "<div ID=\"__NEXT\"></div>", "likely_shell"},
      {"extra marker", "<div class=my-app-shell></div>", "likely_shell"},
      {"four bytes of script and no text", "<script>a();</script>", "likely_shell"},
      {"three bytes of script and no text", "<script>a()</script>", "ambiguous"},
      {"th and section text counts but not as blocks",
       "<section>" + std::string(120, 's') + "</section><table><tr><th>" + std::string(100, 't') +
           "</th></tr></table><script>" + std::string(500, 'x') + "</script>",
       "static"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.DetectJSShell(c.html), c.want) << c.name;
  EXPECT_EQ(d.extra_markers, (std::vector<std::string>{"my-app-shell"}));
}

}  // namespace
}  // namespace quarn::extract
