/*
 * Drives the decoders of charset.h with byte strings and compares the UTF-8 that comes back. The
 * rows of both tables go through one helper that calls the view overload and the rvalue overload,
 * so the two must agree. Non-ASCII text is spelled as hex escapes, which keeps the test
 * independent of the source file's own encoding.
 */
#include "extract/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::extract {
namespace {

// The body is a std::string rather than a C string because the UTF-16 row holds NUL bytes and
// needs its explicit length of 6.
struct DecodeCase {
  const char* name;
  std::string body;
  const char* content_type;
  std::string want;
};

// Each body decodes to its want, given as a view and taken over.
void expectDecodes(const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeHTMLBytes(c.body, c.content_type), c.want) << c.name;
    // The temporary copy selects the rvalue overload and leaves c.body intact for the failure
    // message and later use.
    EXPECT_EQ(DecodeHTMLBytes(std::string(c.body), c.content_type), c.want) << c.name;
  }
}

TEST(DecodeHTMLBytes, Table) {
  expectDecodes({
      {"latin-1 header transcodes even valid UTF-8", "caf\xC3\xA9", "text/html; charset=iso-8859-1",
       "caf\xC3\x83\xC2\xA9"},
      {"meta guess over valid UTF-8 is ignored", "<meta charset=windows-1252>caf\xC3\xA9", "",
       "<meta charset=windows-1252>caf\xC3\xA9"},
      {"meta guess over invalid UTF-8 is used", "<meta charset=koi8-r>\xF0\xD2", "",
       "<meta charset=koi8-r>\xD0\x9F\xD1\x80"},
      {"no declaration and invalid bytes: windows-1252", "caf\xE9 \x80", "",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {"UTF-16 with a BOM", std::string("\xFF\xFEh\0i\0", 6), "", "\xEF\xBB\xBFhi"},
      {"UTF-8 header over invalid bytes keeps them", "a\xFF", "text/html; charset=utf-8", "a\xFF"},
      {"shift_jis header", "\x93\xFA\x96\x7B", "text/html; charset=Shift_JIS",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"replacement label gives one U+FFFD", "abc", "text/html; charset=iso-2022-kr",
       "\xEF\xBF\xBD"},
  });
  // A body taken over and kept is the same buffer.
  std::string page(1 << 16, 'x');
  // The address is read before the move. At 65536 bytes the text lies on the heap, beyond any
  // small-string buffer, so an equal address afterwards proves that nothing was copied.
  const char* at = page.data();
  EXPECT_EQ(DecodeHTMLBytes(std::move(page), "text/html").data(), at);
}

// A charset <meta> past the first 1024 bytes re-reads the page in its
// encoding, as the parser's change of encoding does; never over a
// byte-order mark or the server's charset, nor over valid UTF-8.
TEST(DecodeHTMLBytes, LateMeta) {
  // The 1100 spaces alone push what follows past the prescan's 1024 bytes.
  const std::string head = "<html><head><title>t</title>" + std::string(1100, ' ');
  expectDecodes({
      {"gb2312 after the window", head + "<meta charset=gb2312></head><p>\xD6\xD0\xCE\xC4", "",
       head + "<meta charset=gb2312></head><p>\xE4\xB8\xAD\xE6\x96\x87"},
      {"windows-1250 by http-equiv",
       head + "<meta http-equiv=content-type "
              "content='text/html;charset=windows-1250'>Za\xBF\xF3\xB3\xE6",
       "",
       head + "<meta http-equiv=content-type "
              "content='text/html;charset=windows-1250'>Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"},
      {"the server's charset stays", head + "<meta charset=gb2312>\xD6\xD0",
       "text/html; charset=windows-1252", head + "<meta charset=gb2312>\xC3\x96\xC3\x90"},
      {"a byte-order mark stays", "\xEF\xBB\xBF" + head + "<meta charset=gb2312>\xD6\xD0", "",
       "\xEF\xBB\xBF" + head + "<meta charset=gb2312>\xD6\xD0"},
      {"valid UTF-8 stays", head + "<meta charset=gb2312>\xE4\xB8\xAD", "",
       head + "<meta charset=gb2312>\xE4\xB8\xAD"},
      {"a meta in a script is text", head + "<script>'<meta charset=gb2312>'</script>\xD6\xD0", "",
       head + "<script>'<meta charset=gb2312>'</script>\xC3\x96\xC3\x90"},
      {"the prescan's meta goes first",
       "<meta charset=koi8-r>" + head + "<meta charset=gb2312>\xF0\xD2", "",
       "<meta charset=koi8-r>" + head + "<meta charset=gb2312>\xD0\x9F\xD1\x80"},
  });
}

TEST(EnsureUTF8, PassesValidTextAndDecodesTheRest) {
  EXPECT_EQ(ensureUTF8("plain ascii"), "plain ascii");
  EXPECT_EQ(ensureUTF8("d\xC3\xA9j\xC3\xA0"), "d\xC3\xA9j\xC3\xA0");
  // E9 opens a three-byte UTF-8 sequence but "j" follows, so the text is invalid and falls to
  // windows-1252, where E9 becomes C3 A9.
  EXPECT_EQ(ensureUTF8("d\xE9j\xE0"), "d\xC3\xA9j\xC3\xA0");
}

}  // namespace
}  // namespace quarn::extract
