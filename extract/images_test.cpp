/*
 * Checks the image rewriting on small HTML fragments. The lazy-image table goes through FixedSrc,
 * which parses, fixes and reads back one src; the data URI tests compare rendered text, and the
 * dataURIInfo table calls the helper directly.
 */
#include "extract/images.h"

#include <gtest/gtest.h>

#include "lib/html/html.h"

namespace quarn::extract {
namespace {

std::string FixedSrc(std::string_view img) {
  auto doc = lib::html::Parse(img);
  fixLazyImages(*doc);
  lib::html::Node* n = lib::html::MustCompile("img").MatchFirst(doc->Root());
  return n->AttrOr("src", "<none>");
}

// Covers both outcomes: a placeholder or absent src gives way to the first usable lazy attribute,
// while a real src, or a placeholder with no alternative, stays.
TEST(FixLazyImages, Table) {
  struct Case {
    const char* img;
    const char* src;
  } cases[] = {
      {"<img src=/images/spacer.gif data-src=/real.jpg>", "/real.jpg"},
      {"<img src=/photo.jpg data-src=/real.jpg>", "/photo.jpg"},
      {"<img srcset=\"a.jpg 1x, b.jpg 2x\">", "a.jpg"},
      {"<img data-src=\"data:image/gif;base64,R0\" data-original=\" /o.png \">", "/o.png"},
      {"<img src=ABOUT:BLANK data-lazy=/l.png>", "/l.png"},
      {"<img src=/x/1x1.png?v=2 data-lazy-src=/l.png>", "/l.png"},
      {"<img src=/img/loading-anim.webp?x data-srcset=\"/s.png 300w\">", "/s.png"},
      {"<img src=/img/myspacer.gif data-src=/l.png>", "/img/myspacer.gif"},
      {"<img src=/spacer.gif>", "/spacer.gif"},
      {"<img>", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedSrc(c.img), c.src) << c.img;
  EXPECT_EQ(firstSrcsetCandidate("  a.jpg  1x,b.jpg"), "a.jpg");
  // An empty first candidate gives "", not the second one.
  EXPECT_EQ(firstSrcsetCandidate(" , b.jpg"), "");
}

TEST(StripDataURIs, ReplacesInlineImages) {
  // 1000 payload characters are reported as 1000 * 3 / 4 = 750 bytes.
  std::string payload(1000, 'A');
  std::string html = "<p><img src=\"data:image/png;base64," + payload + "\" alt=old></p>";
  std::string out = stripDataURIs(html);
  EXPECT_NE(out.find("<img src=\"omitted\" alt=\"data-uri omitted: image/png, 750 bytes\">"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(payload), std::string::npos);

  // The upper-case scheme is still recognized, and the lazy address is preferred to the marker.
  out = stripDataURIs("<img src=\"DATA:image/gif;base64,R0lG\" data-src=/real.gif>");
  EXPECT_NE(out.find("src=\"/real.gif\""), std::string::npos) << out;

  // Upper-case tags would reveal a needless render, so equality shows the input was returned as it
  // came.
  std::string plain = "<P>no <IMG SRC=/a.png> data images</P>";
  EXPECT_EQ(stripDataURIs(plain), plain);
}

TEST(DataURIInfo, Table) {
  struct Case {
    const char* uri;
    const char* media;
    int64_t bytes;
  } cases[] = {
      {"data:image/png;base64,AAAA", "image/png", 3},
      {"data:text/plain,hello", "text/plain", 3},
      {"data:image/svg+xml", "image", 0},
      {"data:", "image", 0},
      {"DATA:image/png;base64,AAAA", "DATA:image/png", 3},
  };
  for (const auto& c : cases) {
    auto [media, bytes] = dataURIInfo(c.uri);
    EXPECT_EQ(media, c.media) << c.uri;
    EXPECT_EQ(bytes, c.bytes) << c.uri;
  }
  // An overlong media type is cut to 64 bytes.
  EXPECT_EQ(dataURIInfo("data:" + std::string(100, 'x') + ";base64,").first.size(), 64u);
}

}  // namespace
}  // namespace quarn::extract
