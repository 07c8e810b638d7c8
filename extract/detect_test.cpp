/*
 * Pins the detector's verdicts at the byte counts where they flip, on pages built from strings of
 * known length. The first table goes through the branches: script weighed against text, loading
 * phrases, the number of blocks, and markers. The second has no scripts or shell markers, so only
 * the size of the visible text and the phrases found in it can move the result.
 */
#include "extract/detect.h"

#include <gtest/gtest.h>

namespace quarn::extract {
namespace {

// One unbroken ASCII word, so the paragraph adds exactly this many bytes to the visible text;
// above 20 it also counts as a substantial block.
std::string Para(size_t bytes) {
  return "<p>" + std::string(bytes, 'w') + "</p>";
}

TEST(Detector, Verdicts) {
  // Markers are compared with the lower-cased page, so this one matches only once its padding and
  // capitals are gone.
  Detector d = NewDetector({"  MY-App-Shell ", "   ", ""});
  std::string root = "<div id=\"root\"></div>";
  // With 300 bytes of text, script must exceed 8 * 300 = 2400 bytes: 2401 tips the verdict and
  // 2400 does not. The empty root div supplies the client-render marker that is needed as well,
  // and adds no text.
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
  // A page without text is measured as if it had 1 byte, so script counts from 4 bytes up, not at
  // 3. Three 30-byte paragraphs give 92 bytes, under 200, but more than two substantial blocks
  // return "ambiguous" before the marker is looked at.
  for (const auto& c : cases) EXPECT_EQ(d.DetectJSShell(c.html), c.want) << c.name;
  EXPECT_EQ(d.extra_markers, (std::vector<std::string>{"my-app-shell"}));
}

// The visible text is each content block's text, white space collapsed,
// the blocks joined by spaces and a nested block counted again; 200 bytes
// of it make a page static, and its phrase checks see across the joins.
TEST(Detector, VisibleText) {
  Detector d = NewDetector({});
  std::string nine = std::string(4, 'w') + "<b>" + std::string(5, 'w') + "</b>";
  auto words = [&](int n) {
    std::string out;
    // Each separator collapses to one byte and the leading spaces vanish, while the tag inside a
    // word does not split it. Twenty words give 20 * 9 + 19 = 199 bytes; nineteen and one of ten
    // give 189 + 1 + 10 = 200.
    for (int i = 0; i < n; ++i) out += (i ? (i % 2 ? " \n\t " : "&nbsp; <i></i> ") : "  ") + nine;
    return out;
  };
  auto accented = [](int n) {
    std::string out;
    // Two bytes each in UTF-8, so 100 letters reach 200 and 99 stop at 198.
    for (int i = 0; i < n; ++i) out += "\u00e9";
    return out;
  };
  // Passes 200 bytes by itself, so a page holding it is static unless both "loading" and a phrase
  // asking for JavaScript are found. Its block is also over 42 characters, so just the 21 at each
  // end go into the text searched across joins.
  std::string long_text = std::string(300, 'w');
  struct Case {
    const char* name;
    std::string html;
    const char* want;
  } cases[] = {
      {"a block inside a block counts twice: 100 + 1 + 100 bytes",
       "<article><p>" + std::string(100, 'w') + "</p></article>", "static"},
      {"a block inside a block counts twice: 99 + 1 + 99 bytes",
       "<article><p>" + std::string(99, 'w') + "</p></article>", "ambiguous"},
      {"a block opening on white space starts at its first character: 69 + 64 + 64 + 2",
       "<article>aaaa<section> \n <p>" + std::string(64, 'w') + "</p></section></article>",
       "ambiguous"},
      {"a block opening on white space starts at its first character: 70 + 65 + 65 + 2",
       "<article>aaaa<section> \n <p>" + std::string(65, 'w') + "</p></section></article>",
       "static"},
      {"runs of white space and tags collapse: 19 words of 9 and one of 10",
       "<p>" + words(19) + " w" + nine + "\n</p>", "static"},
      {"runs of white space and tags collapse: 20 words of 9", "<p>" + words(20) + "\n</p>",
       "ambiguous"},
      {"bytes, not characters: 100 two-byte letters", "<p>" + accented(100) + "</p>", "static"},
      {"bytes, not characters: 99 two-byte letters", "<p>" + accented(99) + "</p>", "ambiguous"},
      {"a phrase across three short blocks",
       "<p>Loading</p><p>please enable</p><p>JavaScript</p><p>" + long_text + "</p>",
       "likely_shell"},
      {"a phrase from the end of a long block into the next",
       "<p>" + long_text + " loading, please enable</p><li>JavaScript now</li>", "likely_shell"},
      {"a phrase across a no-break space and a tag",
       "<p>" + long_text + " Loading. Enable&nbsp;<b>JavaScript</b></p>", "likely_shell"},
      {"a capital I with a dot lower-cases to i",
       "<p>" + long_text + " Loading. ENABLE JAVASCR\u0130PT</p>", "likely_shell"},
      {"text outside the blocks is not read",
       "<p>" + long_text + " loading, please enable</p><div>JavaScript</div>", "static"},
      {"a long block's middle does not join its ends",
       "<p>javascript is " + long_text + " required loading</p>", "static"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.DetectJSShell(c.html), c.want) << c.name;
}

}  // namespace
}  // namespace quarn::extract
