/*
 * Checks label lookup, decoding, prescanning and sniffing of character sets against tables of
 * inputs and expected results. The tables are local Case arrays walked by a loop, so a new case is
 * usually one more row. The decoders are tested three ways: whole files from testdata, hand-picked
 * broken sequences and, in the IndexFiles fixture, pointer by pointer. There a small function
 * turns a pointer back into the bytes that encode it, the inverse of the decoder's arithmetic, and
 * the decoded text must match the index. Undecodable input is expected as U+FFFD.
 */
#include "lib/charset/charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "lib/base/fs.h"
#include "lib/base/utf8.h"

namespace quarn::lib::charset {
namespace {

// Lookup gives the canonical name, or an empty string for a label it does not know. The second row
// needs both trimming of blanks and case folding; the last one shows that a known label followed
// by an extra character must not match.
TEST(Charset, Labels) {
  struct Case {
    const char* label;
    const char* name;
  } cases[] = {
      {"latin1", "windows-1252"},
      {" ISO-8859-1\t", "windows-1252"},
      {"ascii", "windows-1252"},
      {"utf8", "utf-8"},
      {"x-sjis", "shift_jis"},
      {"gb2312", "gbk"},
      {"utf-16", "utf-16le"},
      {"iso-2022-kr", "replacement"},
      {"hz-gb-2312", "replacement"},
      {"koi8-ru", "koi8-u"},
      {"iso-8859-9", "windows-1254"},
      {"x-user-defined", "x-user-defined"},
      {"utf-32", ""},
      {"", ""},
      {"unicode-1-1-utf-8x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Lookup(c.label), c.name) << c.label;
}

TEST(Charset, DecodeFixtures) {
  // Fixtures: sample text in each encoding and its decoding as UTF-8 (the
  // single-byte ones hold every printable ASCII byte and every high byte).
  std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "lib/charset/testdata";
  // A missing INDEX reads as an empty string, so the loop below would run zero times; the count
  // after it turns that into a failure.
  std::istringstream index(base::ReadFile(dir / "INDEX").value_or(""));
  std::string name;
  int n = 0;
  while (std::getline(index, name)) {
    auto got = Decode(name, base::ReadFile(dir / (name + ".in")).value_or(""));
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, base::ReadFile(dir / (name + ".want")).value_or("")) << name;
    ++n;
  }
  EXPECT_GT(n, 30);
  // The C1 bytes that other code pages refuse.
  EXPECT_EQ(*Decode("windows-1252", "\x80\x81\x9D"), "\xE2\x82\xAC\xC2\x81\xC2\x9D");
  EXPECT_EQ(*Decode("x-user-defined", "a\x80\xFF"), "a\xEF\x9E\x80\xEF\x9F\xBF");
  EXPECT_EQ(*Decode("replacement", "anything"), "\xEF\xBF\xBD");
  EXPECT_EQ(*Decode("replacement", ""), "");
  EXPECT_EQ(*Decode("utf-8", "a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_FALSE(Decode("no-such", "x").has_value());
}

// Decoding of single bytes, lone 0x80, cut and broken sequences, and
// ISO-2022-JP's escape sequences, by the decoder algorithms of the standard.
TEST(Charset, DecodeEdgeCases) {
  // Two gb18030 rows worked through: 84 31 A4 39 is pointer 3 * 12600 + 1 * 1260 + 35 * 10 + 9 =
  // 39419, the last one before a gap, hence U+FFFF, and the next sequence up is refused. In 81 30
  // 81 41 the fourth byte is no digit, so one U+FFFD is written and decoding resumes at the second
  // byte: 30 is the character 0 and 81 41 a pair of its own.
  struct Case {
    const char* encoding;
    // A std::string because some UTF-16 rows contain a zero byte and pass their length; a plain
    // literal would end at that byte.
    std::string bytes;
    const char* want;
  } cases[] = {
      // Single-byte entries where other tables differ from the standard's.
      {"windows-1255", "\xCA", "\u05BA"},
      {"koi8-u", "\xAE\xBE", "\u045E\u040E"},
      {"windows-874", "\xDB\xDE\xFC\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"windows-1253", "\xAA", "\uFFFD"},
      {"iso-8859-8-i", "\xE0", "\u05D0"},
      // A lone 0x80.
      {"shift_jis", "\x80", "\u0080"},
      {"gb18030", "\x80", "\u20AC"},
      {"gbk", "\x80", "\u20AC"},
      {"big5", "\x80", "\uFFFD"},
      {"euc-jp", "\x80", "\uFFFD"},
      {"euc-kr", "\x80", "\uFFFD"},
      {"gb18030", "\xFF", "\uFFFD"},
      // A lead byte at the end, and an ASCII byte ending a sequence decodes again.
      {"shift_jis", "a\x82", "a\uFFFD"},
      {"shift_jis", "\x81 ", "\uFFFD "},
      {"big5", "\x81\x40", "\uFFFD@"},
      {"big5", "\xA1\x80", "\uFFFD"},
      {"euc-kr", "\xA1 x", "\uFFFD x"},
      {"euc-jp", "\xA1", "\uFFFD"},
      // EUC-JP: the NEC row 13 and IBM rows, the tilde, half-width katakana, jis0212.
      {"euc-jp", "\xA1\xC1", "\uFF5E"},
      {"euc-jp", "\xAD\xA1\xAD\xB5", "\u2460\u2160"},
      {"euc-jp", "\xF9\xA1", "\u7E8A"},
      {"euc-jp", "\x8E\xA1", "\uFF61"},
      {"euc-jp", "\x8F\xA2\xAF", "\u02D8"},
      {"euc-jp", "\x8F\xA1\x41\xA1\xA1", "\uFFFDA\u3000"},
      {"euc-jp", "\x8E\x8E", "\uFFFD"},
      // Big5: HKSCS, the four pointers with a combining mark, plane 2.
      {"big5", "\x87\x40", "\u43F0"},
      {"big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5",
       "\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
      {"big5", "\x87\x45", "\U00027267"},
      // Shift_JIS: user-defined area to private use, half-width katakana.
      {"shift_jis", "\xF0\x40\xF9\xFC", "\uE000\uE757"},
      {"shift_jis", "\xA1\xDF", "\uFF61\uFF9F"},
      // gb18030: four-byte sequences through the ranges, and broken ones.
      {"gb18030", "\x81\x30\x81\x30", "\u0080"},
      {"gb18030", "\x84\x31\xA4\x39", "\uFFFF"},
      {"gb18030", "\x84\x31\xA5\x30", "\uFFFD"},
      {"gb18030", "\x90\x30\x81\x30\xE3\x32\x9A\x35", "\U00010000\U0010FFFF"},
      {"gb18030", "\xE3\x32\x9A\x36", "\uFFFD"},
      {"gb18030", "\x81\x35\xF4\x37", "\uE7C7"},
      {"gb18030", "\x81\x30\x81\x41", "\uFFFD0\u4E04"},
      {"gb18030", "\x81\x30 ", "\uFFFD0 "},
      {"gb18030", "\x81\x30", "\uFFFD"},
      {"gbk", "\x81\x40", "\u4E02"},
      // UTF-16: a lead surrogate cut by the end, alone or before an odd byte.
      {"utf-16le", std::string("\x3D\xD8\x00", 3), "\uFFFD"},
      {"utf-16le", "\x3D\xD8", "\uFFFD"},
      {"utf-16be", std::string("\xD8\x3D\x00\x41", 4), "\uFFFDA"},
      {"utf-16be", std::string("\xD8\x3D\xDE\x00", 4), "\U0001F600"},
      // ISO-2022-JP escapes.
      {"iso-2022-jp", "\x1B(I\x21\x5F\x1B(Ba", "\uFF61\uFF9Fa"},
      {"iso-2022-jp", "\x1B$B\x30\x21\x1B(Bx", "\u4E9Cx"},
      {"iso-2022-jp", "\x1B$@\x30\x21", "\u4E9C"},
      {"iso-2022-jp",
       "\x1B(J\x5C\x7E"
       "a\x1B(B\x5C",
       "\u00A5\u203Ea\\"},
      {"iso-2022-jp", "\x1B(Z", "\uFFFD(Z"},
      {"iso-2022-jp", "\x1B$B\x1B(Ba", "\uFFFDa"},
      {"iso-2022-jp",
       "a\x0E"
       "b\x0F",
       "a\uFFFDb\uFFFD"},
      {"iso-2022-jp", "a\x1B", "a\uFFFD"},
      {"iso-2022-jp", "a\x1B$", "a\uFFFD$"},
      {"iso-2022-jp", "\x1B$B\x30", "\uFFFD"},
      {"iso-2022-jp", "\x1B$B\x30\x1B(Ba", "\uFFFDa"},
      {"iso-2022-jp", "\x1B$B\x22\x2F", "\uFFFD"},
      {"iso-2022-jp", "\x1B$B\n", "\uFFFD"},
      {"iso-2022-jp", "\x1B(I\x60", "\uFFFD"},
      {"iso-2022-jp", "\x80", "\uFFFD"},
  };
  // In the ISO-2022-JP rows two escapes with nothing between them give a U+FFFD, and a bad escape
  // loses just its ESC byte: 1B ( Z decodes to U+FFFD followed by the characters ( and Z.
  for (const auto& c : cases) {
    auto got = Decode(c.encoding, c.bytes);
    ASSERT_TRUE(got.has_value()) << c.encoding;
    EXPECT_EQ(*got, c.want) << c.encoding << " " << testing::PrintToString(c.bytes);
  }
}

// The Encoding Standard's index files, when the build names their folder.
class IndexFiles : public testing::Test {
 protected:
  using Index = std::map<uint32_t, char32_t>;

  // Skips the fixture's tests when the folder is absent. One file stands in for the whole folder
  // here; Read reports another one that is missing or empty.
  void SetUp() override {
    dir_ = QUARN_ENCODING_INDEXES;
    if (!std::filesystem::exists(dir_ / "index-jis0208.txt"))
      GTEST_SKIP() << "no encoding index files in " << dir_;
  }

  Index Read(const std::string& name) {
    Index index;
    std::istringstream in(base::ReadFile(dir_ / ("index-" + name + ".txt")).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      uint32_t pointer;
      std::string cp;
      fields >> pointer >> cp;
      index[pointer] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one.
    EXPECT_FALSE(index.empty()) << name;
    return index;
  }

  // Decodes bytes(p) for every pointer p below `pointers` and compares it
  // with the index: its code point, or U+FFFD for a pointer it lacks (and
  // the last byte again when that is ASCII and `ascii_again`).
  void ExpectPointers(const char* encoding, const Index& index, uint32_t pointers,
                      const std::function<std::string(uint32_t)>& bytes, bool ascii_again,
                      const std::map<uint32_t, std::string>& special = {}) {
    int wrong = 0, checked = 0;
    for (uint32_t p = 0; p < pointers; ++p) {
      std::string in = bytes(p), want;
      // Special pointers go first, so they override an index entry; they cover results that differ
      // from a plain index lookup.
      if (auto s = special.find(p); s != special.end()) {
        want = s->second;
      } else if (auto it = index.find(p); it != index.end()) {
        base::AppendRune(want, it->second);
        ++checked;
      } else {
        want = "\uFFFD";
        // For example Big5 81 40 has no entry and becomes U+FFFD followed by @. The cast matters:
        // where char is signed, a high byte would be negative and pass as ASCII.
        if (ascii_again && static_cast<unsigned char>(in.back()) < 0x80) want += in.back();
      }
      auto got = Decode(encoding, in);
      if (got.has_value() && *got == want) continue;
      // Reports the first five mismatches in detail and leaves the rest to the total below, so a
      // broken table does not print thousands of failures.
      if (++wrong <= 5)
        ADD_FAILURE() << encoding << " pointer " << p << " " << testing::PrintToString(in)
                      << ": got " << testing::PrintToString(got.value_or("(error)")) << ", want "
                      << testing::PrintToString(want);
    }
    EXPECT_EQ(wrong, 0) << encoding;
    // Every index entry was within reach.
    size_t reachable = std::count_if(index.begin(), index.end(), [&](const auto& e) {
      return e.first < pointers && !special.contains(e.first);
    });
    EXPECT_EQ(checked, static_cast<int>(reachable)) << encoding;
  }

  std::filesystem::path dir_;
};

std::string Bytes(std::initializer_list<uint32_t> bs) {
  std::string s;
  for (uint32_t b : bs) s += static_cast<char>(b);
  return s;
}

TEST_F(IndexFiles, SingleByte) {
  const char* names[] = {"ibm866",       "iso-8859-2",   "iso-8859-3",    "iso-8859-4",
                         "iso-8859-5",   "iso-8859-6",   "iso-8859-7",    "iso-8859-8",
                         "iso-8859-10",  "iso-8859-13",  "iso-8859-14",   "iso-8859-15",
                         "iso-8859-16",  "koi8-r",       "koi8-u",        "macintosh",
                         "windows-874",  "windows-1250", "windows-1251",  "windows-1252",
                         "windows-1253", "windows-1254", "windows-1255",  "windows-1256",
                         "windows-1257", "windows-1258", "x-mac-cyrillic"};
  auto high = [](uint32_t p) { return Bytes({0x80 + p}); };
  for (const char* name : names) ExpectPointers(name, Read(name), 128, high, false);
  ExpectPointers("iso-8859-8-i", Read("iso-8859-8"), 128, high, false);
  // ASCII is itself everywhere.
  std::string ascii;
  for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
  for (const char* name : names) EXPECT_EQ(*Decode(name, ascii), ascii) << name;
}

TEST_F(IndexFiles, JapaneseEncodings) {
  Index jis0208 = Read("jis0208");
  Index jis0212 = Read("jis0212");
  ExpectPointers(
      "shift_jis", jis0208, 60 * 188,
      [](uint32_t p) {
        // There are 188 trail bytes per lead. Leads run 0x81-0x9F, then 0xE0-0xFC, and trails skip
        // 0x7F. For pointer 8836, 8836 / 188 is 47 with remainder 0, so the lead is 0x2F + 0xC1 =
        // 0xF0 and the trail 0x40, the first pair of the user-defined area.
        uint32_t lead = p / 188, trail = p % 188;
        return Bytes({lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41)});
      },
      true,
      [] {
        // The user-defined area decodes to private use.
        std::map<uint32_t, std::string> pua;
        for (uint32_t p = 8836; p <= 10715; ++p) base::AppendRune(pua[p], 0xE000 - 8836 + p);
        return pua;
      }());
  // Rows and columns of 94 both start at 0xA1, so the trail byte is not ASCII and pointer 94
  // becomes A2 A1.
  auto euc = [](uint32_t p) { return Bytes({p / 94 + 0xA1, p % 94 + 0xA1}); };
  ExpectPointers("euc-jp", jis0208, 94 * 94, euc, false);
  ExpectPointers(
      "euc-jp", jis0212, 94 * 94, [&](uint32_t p) { return "\x8F" + euc(p); }, false);
  // The trail byte here is in the ASCII range, yet it is not expected again: an unmapped pair in
  // this encoding is replaced as a whole.
  ExpectPointers(
      "iso-2022-jp", jis0208, 94 * 94,
      [](uint32_t p) {
        // A Decode call starts in the ASCII state, so ESC $ B has to come before the pair to
        // select two-byte mode.
        return "\x1B$B" + Bytes({p / 94 + 0x21, p % 94 + 0x21});
      },
      false);
}

TEST_F(IndexFiles, ChineseAndKoreanEncodings) {
  auto two = [](uint32_t p) {
    uint32_t trail = p % 190;
    return Bytes({p / 190 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x41)});
  };
  Index gb18030 = Read("gb18030");
  ExpectPointers("gb18030", gb18030, 126 * 190, two, true);
  ExpectPointers("gbk", gb18030, 126 * 190, two, true);
  ExpectPointers(
      "euc-kr", Read("euc-kr"), 126 * 190,
      [](uint32_t p) {
        return Bytes({p / 190 + 0x81, p % 190 + 0x41});
      },
      true);
  ExpectPointers("big5", Read("big5"), 126 * 157,
                 [](uint32_t p) {
                   // The 157 trails are 63 from 0x40 to 0x7E, then 94 from 0xA1 to 0xFE. Pointer
                   // 1133 is 7 * 157 + 34, so its bytes are 88 62; it is one of the four special
                   // pointers below that decode to two code points.
                   uint32_t trail = p % 157;
                   return Bytes({p / 157 + 0x81, trail + (trail < 0x3F ? 0x40 : 0x62)});
                 },
                 true,
                 {{1133, "\u00CA\u0304"},
                  {1135, "\u00CA\u030C"},
                  {1164, "\u00EA\u0304"},
                  {1166, "\u00EA\u030C"}});

  // Each range of the four-byte form starts at its code point, and the
  // last pointer below it ends the range before.
  auto four = [](uint32_t p) {
    // A mixed radix, with 10 values for the second and fourth bytes and 126 for the third. Pointer
    // 39419 splits into 3, 1, 35 and 9, which gives 84 31 A4 39.
    return Bytes({p / 12600 + 0x81, p / 1260 % 10 + 0x30, p / 10 % 126 + 0x81, p % 10 + 0x30});
  };
  Index ranges = Read("gb18030-ranges");
  for (auto it = ranges.begin(); it != ranges.end(); ++it) {
    auto [pointer, cp] = *it;
    std::string want;
    base::AppendRune(want, cp);
    EXPECT_EQ(*Decode("gb18030", four(pointer)), want) << pointer;
    auto next = std::next(it);
    // The last range has no successor to bound it, and pointers 39420 to 188999 are unassigned, so
    // the pointer just before a range beyond that gap has no code point to compare.
    if (next == ranges.end() || next->first > 39420) continue;
    std::string last;
    base::AppendRune(last, cp + (next->first - 1 - pointer));
    EXPECT_EQ(*Decode("gb18030", four(next->first - 1)), last) << next->first - 1;
  }
}

// Prescan gives the first usable declaration: an unknown label is passed over and the search goes
// on. A UTF-16 name is turned into utf-8, because a meta tag that can be read as ASCII shows that
// the text is not UTF-16, and x-user-defined becomes windows-1252.
TEST(Charset, Prescan) {
  struct Case {
    const char* html;
    const char* name;
  } cases[] = {
      {"<meta charset=utf-8>", "utf-8"},
      {"<html><head><META CHARSET='ISO-8859-2'>", "iso-8859-2"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=shift_jis\">", "shift_jis"},
      {"<meta content='text/html; charset=\"koi8-r\"' http-equiv='content-type'>", "koi8-r"},
      // content without the pragma does not count.
      {"<meta content=\"text/html; charset=koi8-r\">", ""},
      {"<!-- <meta charset=koi8-r> --><meta charset=big5>", "big5"},
      {"<meta charset=utf-16le>", "utf-8"},
      {"<meta charset=x-user-defined>", "windows-1252"},
      {"<div title='<meta charset=big5>'><meta charset=euc-kr>", "euc-kr"},
      {"<meta charset=bogus><meta charset=gbk>", "gbk"},
      {"<p>no declaration</p>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Prescan(c.html), c.name) << c.html;
  std::string late(1100, ' ');
  late += "<meta charset=big5>";
  EXPECT_EQ(Prescan(late), "");
}

// The declaration the parser meets, wherever it stands: markup inside
// raw-text elements, comments and attribute values declares nothing.
TEST(Charset, DocumentMeta) {
  const std::string pad(1100, ' ');
  struct Case {
    std::string html;
    const char* name;
  } cases[] = {
      {pad + "<meta charset=big5>", "big5"},
      {"<meta charset=gbk>" + pad + "<meta charset=big5>", "gbk"},
      {pad + "<meta http-equiv=Content-Type content='text/html; charset=windows-1250'>",
       "windows-1250"},
      {pad + "<script>s = '<meta charset=big5>';</SCRIPT ><meta charset=euc-kr>", "euc-kr"},
      {pad + "<style>/* <meta charset=big5> */</style>", ""},
      {pad + "<title><meta charset=big5></title><textarea><meta charset=big5></textarea>", ""},
      {pad + "<noscript><meta charset=big5></noscript><!-- <meta charset=big5> -->", ""},
      {pad + "<div title='<meta charset=big5>'></div>", ""},
      {pad + "<script>never closed <meta charset=big5>", ""},
      {pad + "<plaintext><meta charset=big5>", ""},
      {pad + "<p>none</p>", ""},
  };
  // The substr drops the padding from the message. It needs html of at least 1100 bytes, which
  // holds because each row contains pad.
  for (const auto& c : cases) EXPECT_EQ(DocumentMeta(c.html), c.name) << c.html.substr(1100);
  // A meta cut by the prescan's window is read whole.
  std::string cut(1010, ' ');
  // The tag begins at byte 1010, so a 1024-byte window ends just after the = and holds no value.
  cut += "<meta charset=windows-1250>";
  EXPECT_EQ(Prescan(cut), "");
  EXPECT_EQ(DocumentMeta(cut), "windows-1250");
}

TEST(Charset, ContentTypeAndSniff) {
  EXPECT_EQ(FromContentType("text/html; charset=ISO-8859-1"), "windows-1252");
  EXPECT_EQ(FromContentType("text/html;charset=\"utf-8\""), "utf-8");
  EXPECT_EQ(FromContentType("text/html"), "");
  EXPECT_EQ(FromContentType("text/html; charset"), "");  // malformed
  EXPECT_EQ(FromContentType("text/html; charset=nope"), "");

  // The rows pin an order of precedence: a byte order mark beats the header, the header beats the
  // content, a meta tag beats a guess from the bytes, and the guess is utf-8 for valid non-ASCII
  // sequences and windows-1252 otherwise. Only the mark and the header make the result certain.
  struct Case {
    std::string body;
    const char* ct;
    const char* name;
    bool certain;
  } cases[] = {
      {"\xFF\xFEh\0i\0", "text/html; charset=big5", "utf-16le", true},
      {"\xEF\xBB\xBFhi", "", "utf-8", true},
      {"caf\xC3\xA9", "text/html; charset=latin1", "windows-1252", true},
      {"<meta charset=koi8-r>caf\xC3\xA9", "", "koi8-r", false},
      {"caf\xC3\xA9", "", "utf-8", false},
      {"caf\xE9", "", "windows-1252", false},
      {"plain ascii", "", "windows-1252", false},
  };
  for (const auto& c : cases) {
    Sniffed s = Sniff(c.body, c.ct);
    EXPECT_EQ(s.name, c.name) << c.body << " " << c.ct;
    EXPECT_EQ(s.certain, c.certain) << c.body;
  }
  // A multi-byte character cut by the 1024-byte window is still UTF-8.
  std::string cut(1023, 'a');
  // The character's first byte is at offset 1023 and its second at 1024, outside the window; a
  // strict check of the window would take the text for windows-1252.
  cut += "\xC3\xA9";
  EXPECT_EQ(Sniff(cut, "").name, "utf-8");
}

// The first three refused strings have well-formed lead and continuation bytes, so a check of the
// bit patterns alone would pass them: ED A0 80 would be U+D800, C0 AF a two-byte slash, and F4 90
// 80 80 would be U+110000.
TEST(Charset, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ValidUTF8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(ValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(ValidUTF8("\xE2\x82"));          // cut
}

}  // namespace
}  // namespace quarn::lib::charset
