#include "lib/charset/charset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarn::lib::charset {
namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

TEST(Charset, DecodersMatchOracle) {
  // Fixtures: bytes in each encoding and the WHATWG decoding as UTF-8
  // (from a reference TextDecoder; see tools/gen_tables.js).
  std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "lib/charset/testdata";
  std::ifstream index(dir / "INDEX");
  std::string name;
  int n = 0;
  while (std::getline(index, name)) {
    auto got = Decode(name, ReadFile(dir / (name + ".in")));
    ASSERT_TRUE(got.has_value()) << name;
    EXPECT_EQ(*got, ReadFile(dir / (name + ".want"))) << name;
    ++n;
  }
  EXPECT_GT(n, 30);
  // The C1 bytes that iconv's CP1252 refuses.
  EXPECT_EQ(*Decode("windows-1252", "\x80\x81\x9D"), "\xE2\x82\xAC\xC2\x81\xC2\x9D");
  EXPECT_EQ(*Decode("x-user-defined", "a\x80\xFF"), "a\xEF\x9E\x80\xEF\x9F\xBF");
  EXPECT_EQ(*Decode("replacement", "anything"), "\xEF\xBF\xBD");
  EXPECT_EQ(*Decode("replacement", ""), "");
  // Malformed multi-byte input gives U+FFFD and decoding goes on.
  EXPECT_EQ(*Decode("shift_jis", "a\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(*Decode("utf-8", "a\xE2\x82z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_FALSE(Decode("no-such", "x").has_value());
}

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

TEST(Charset, ContentTypeAndSniff) {
  EXPECT_EQ(FromContentType("text/html; charset=ISO-8859-1"), "windows-1252");
  EXPECT_EQ(FromContentType("text/html;charset=\"utf-8\""), "utf-8");
  EXPECT_EQ(FromContentType("text/html"), "");
  EXPECT_EQ(FromContentType("text/html; charset"), "");  // malformed
  EXPECT_EQ(FromContentType("text/html; charset=nope"), "");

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
  cut += "\xC3\xA9";
  EXPECT_EQ(Sniff(cut, "").name, "utf-8");
}

TEST(Charset, ValidUTF8) {
  EXPECT_TRUE(ValidUTF8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(ValidUTF8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(ValidUTF8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(ValidUTF8("\xE2\x82"));          // cut
}

}  // namespace
}  // namespace quarn::lib::charset
