/*
 * Checks the text and number helpers of the base library against fixed examples, and against each
 * other where two functions have to agree. CountFields, FirstField and NextField are held to the
 * result of Fields, SplitViews to Split, and the ASCII case mapping to the mapping of mixed text.
 * The number parsers run through tables that give either the wanted value or the exact error
 * message. The tests share no state, so their order does not matter.
 */
#include "lib/base/strings.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/base/utf8.h"

namespace quarn::lib::base {
namespace {

using Strs = std::vector<std::string>;

// The check passes runs of ASCII by words: a bad or good sequence is read
// wherever it falls in a word and at the text's end, as decoding reads it.
TEST(Strings, ValidUTF8AtEveryPlaceOfAWord) {
  // The first six pieces are malformed: a byte UTF-8 never uses, a lone continuation byte, two cut
  // sequences, a surrogate half and an overlong form. The other four are whole runes of two,
  // three, four and one byte. With 0 to 17 bytes before it, a piece starts at each offset of an
  // 8-byte word at least twice.
  for (std::string_view piece : {"\xff", "\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xc0\xaf",
                                 "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x94\x97", "a"})
    for (size_t before = 0; before < 18; ++before)
      for (size_t after : {0, 1, 7, 8, 9}) {
        std::string s = std::string(before, 'a') + std::string(piece) + std::string(after, 'b');
        // The wanted answer is derived, not listed: a text is valid exactly when repairing it
        // changes nothing.
        EXPECT_EQ(ValidUTF8(s), ToValidUTF8(s) == s) << before << " " << after;
      }
}

TEST(Strings, TrimSpaceAndFieldsUseUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\r\u0085\u00a0x y\u2000\u3000\u205f"), "x y");
  EXPECT_EQ(TrimSpace("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(TrimSpace("\xff "), "\xff");       // an invalid byte is not space
  EXPECT_EQ(TrimSpace("   "), "");
  // ASCII and other spaces taking turns at both ends; a space byte inside
  // another rune (U+3020 ends in 0x80-0xBF, never in an ASCII byte) stays.
  EXPECT_EQ(TrimSpace("\u00a0 \u3000\tx\u3020\n\u2000 \u00a0"), "x\u3020");
  EXPECT_EQ(TrimSpace("\xe3 "), "\xe3");  // a cut rune at the end is no space
  for (std::string in : {std::string(" \u3000x y\u2000\n"), std::string("x"), std::string(""),
                         std::string("  "), std::string("\xff ")}) {
    std::string s = in;
    TrimSpaceInPlace(s);
    EXPECT_EQ(s, TrimSpace(in)) << in;
  }
  // The last literal is split after \x85 because a hex escape swallows each hex digit that
  // follows, and f is one. A bare 0x85 byte is not U+0085, which is encoded as 0xC2 0x85.
  for (std::string_view in : {"", " ", "a", " a  b\u3000c ", "\xff \xff", "x\u00a0y",
                              "a\tb\vc\fd\re\x85"
                              "f\n"})
    EXPECT_EQ(CountFields(in), Fields(in).size()) << in;
  // Long texts, where ASCII runs are counted many bytes at a time: fields
  // that cross those steps, and spaces and runes of every kind between them.
  const std::vector<std::string> pieces = {"word",   " ",      "\t\n",         "\v\f\r",
                                           "\u00a0", "\u3000", "\xff",         "\x85",
                                           "x",      "   ",    "\u00e9t\u00e9"};
  for (size_t seed = 0; seed < 200; ++seed) {
    std::string in;
    // Mixes the pieces in a repeatable way, until the text has at least 20 + seed bytes. Seed 0
    // picks pieces 0, 3, 2 and 6 first (k is 0, 3, 24, 171, modulo 11). Seed 5 stays on piece 5
    // (5, 38, 269), which gives a text of spaces alone and so the case without fields.
    for (size_t k = seed; in.size() < 20 + seed; k = k * 7 + 3) in += pieces[k % pieces.size()];
    EXPECT_EQ(CountFields(in), Fields(in).size()) << in;
    auto fields = Fields(in);
    EXPECT_EQ(FirstField(in), fields.empty() ? "" : fields[0]) << in;
    std::vector<std::string> next;
    size_t at = 0;
    // NextField moves at forward by itself. An empty view can mark the end because a field is
    // never empty.
    for (std::string_view f; !(f = NextField(in, at)).empty();) next.emplace_back(f);
    EXPECT_EQ(next, fields) << in;
    // Holds for texts that end in spaces too: the last call has to pass over them rather than stop
    // after the last field.
    EXPECT_EQ(at, in.size()) << in;
  }
  for (std::string_view in : {"", " \u3000 ", "a", "\xff", "  \xff\u00a0b", "\u00e9t\u00e9 x"}) {
    auto fields = Fields(in);
    EXPECT_EQ(FirstField(in), fields.empty() ? "" : fields[0]) << in;
  }
  EXPECT_EQ(Fields("  a\u00a0b\u2028\tc\xff d  "), (Strs{"a", "b", "c\xff", "d"}));
  EXPECT_TRUE(Fields(" \u3000 ").empty());
}

TEST(Strings, SplitFamilyMatchesGo) {
  EXPECT_EQ(Split("a,b,,c", ","), (Strs{"a", "b", "", "c"}));
  // An empty text still gives one empty piece, whereas Fields gives none for a text without words.
  EXPECT_EQ(Split("", ","), (Strs{""}));
  // An empty separator splits into runes, so the two bytes of é stay together and the invalid byte
  // is a piece of its own.
  EXPECT_EQ(Split("aé\xff", ""), (Strs{"a", "é", "\xff"}));
  EXPECT_EQ(SplitN("a,b,c", ",", 2), (Strs{"a", "b,c"}));
  EXPECT_TRUE(SplitN("a,b", ",", 0).empty());
  // The limit counts pieces, not cuts, and the last piece keeps the uncut rest.
  EXPECT_EQ(SplitN("abc", "", 2), (Strs{"a", "bc"}));
  // The views are Split's pieces, separators at either end and side by side too.
  for (std::string_view in : {"", "\n", "a", "a\n", "\na", "a\n\nb\n", "a\r\nb", "\n\n\n"})
    for (std::string_view sep : {"\n", "\r\n", "\n\n"}) {
      auto views = SplitViews(in, sep);
      EXPECT_EQ(Strs(views.begin(), views.end()), Split(in, sep)) << in << " by " << sep;
    }
  // The cut is at the first separator, so the second = stays in after. Without a separator, before
  // is the whole text.
  auto c = Cut("key=val=x", "=");
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.before, "key");
  EXPECT_EQ(c.after, "val=x");
  c = Cut("novalue", "=");
  EXPECT_FALSE(c.found);
  EXPECT_EQ(c.before, "novalue");
}

TEST(Strings, TrimCutsetsAndReplace) {
  EXPECT_EQ(Trim("¡¡hola!!", "!¡"), "hola");
  // The cutset is a set of characters, not a prefix: x, x and y go in whatever order they come,
  // and h ends the trimming although more x and y follow.
  EXPECT_EQ(TrimLeft("xxyhixy", "xy"), "hixy");
  EXPECT_EQ(TrimRight("/a/b//", "/"), "/a/b");
  // ASCII cutsets beside characters of more than a byte and invalid bytes.
  EXPECT_EQ(TrimRight("\u00e9 \t", " \t"), "\u00e9");
  // The cut rune at the end is not in the cutset, so it also shields the space before it.
  EXPECT_EQ(TrimRight("a\xff \xc3", " \t"), "a\xff \xc3");
  EXPECT_EQ(TrimLeft(" \t\xff x", " \t"), "\xff x");
  EXPECT_EQ(TrimLeft("\u00a0x", " "), "\u00a0x");
  EXPECT_EQ(TrimLeft("  ", ""), "  ");
  EXPECT_EQ(TrimPrefix("prefix-x", "prefix-"), "x");
  EXPECT_EQ(TrimSuffix("a.json", ".md"), "a.json");
  EXPECT_EQ(Replace("oink oink oink", "k", "ky", 2), "oinky oinky oink");
  EXPECT_EQ(ReplaceAll("oink oink", "oink", "moo"), "moo moo");
  // An empty old string matches before each rune and at the end, three places in "ab". With a
  // limit of 3, as in the next case, the last insertion falls before the first l and é is not
  // split.
  EXPECT_EQ(ReplaceAll("ab", "", "-"), "-a-b-");
  EXPECT_EQ(Replace("héllo", "", "|", 3), "|h|é|llo");
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Repeat("ab", 3), "ababab");
}

TEST(Strings, CaseMappingAndFolding) {
  // The closing Σ becomes σ, not the word-final ς, because each rune is mapped without regard to
  // its neighbours.
  EXPECT_EQ(ToLower("HeLLo ÀÉÎ ΣΑΣ"), "hello àéî σασ");
  EXPECT_EQ(ToUpper("straße ǆ"), "STRAßE Ǆ");  // simple mappings only
  EXPECT_EQ(ToLower("ASCII\x7f"), "ascii\x7f");
  EXPECT_EQ(ToLower("É\xff"), "é\uFFFD");  // non-ASCII text: invalid bytes become U+FFFD
  // ASCII text takes a short way that maps every byte as the rune way does.
  std::string ascii;
  for (int c = 0; c < 128; ++c) ascii += char(c);
  // The added É takes the whole text off the ASCII way, so the same 128 characters, NUL among
  // them, are mapped by both ways and compared.
  EXPECT_EQ(ToLower(ascii) + "é", ToLower(ascii + "É"));
  EXPECT_EQ(ToUpper(ascii) + "É", ToUpper(ascii + "é"));
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"Go", "GO", true},     {"k", "\u212a", true},  // Kelvin sign
      {"s", "\u017f", true},                          // long s
      {"ς", "Σ", true},       {"ß", "ẞ", true},
      {"i", "\u0130", false},  // dotted capital I has no simple folding
      {"ab", "abc", false},   {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
  EXPECT_TRUE(ContainsFold("Hello WORLD", "o wor"));
  EXPECT_FALSE(ContainsFold("Hello", "xyz"));
  EXPECT_TRUE(HasPrefixFold("Content-Type", "content-"));
}

TEST(Strings, TruncateRunesCountsCodePoints) {
  EXPECT_EQ(TruncateRunes("héllo", 2), "hé");
  EXPECT_EQ(TruncateRunes("ab", 5), "ab");
  // Each invalid byte counts as one code point. The literal is split so that a is not read as part
  // of the hex escape.
  EXPECT_EQ(TruncateRunes("\xff\xfe"
                          "a",
                          2),
            "\xff\xfe");
  EXPECT_EQ(TruncateRunes("日本語", 0), "");
}

TEST(Strconv, ParseIntTable) {
  // Base 0 takes the base from the prefix: 0x1F is 16 + 15 = 31, and both 0o17 and 017 are 8 + 7 =
  // 15. It also accepts single underscores, as in 1_000, which base 10 refuses. With 8 bits the
  // range is -128 to 127, so 128 and -129 fail. The want of a failing row is not checked.
  struct Case {
    const char* in;
    int base;
    int bits;
    int64_t want;
    const char* err;  // empty for success
  } cases[] = {
      {"42", 10, 64, 42, ""},
      {"-9223372036854775808", 10, 64, INT64_MIN, ""},
      {"+7", 10, 64, 7, ""},
      {"0x1F", 0, 64, 31, ""},
      {"0o17", 0, 64, 15, ""},
      {"017", 0, 64, 15, ""},
      {"0b101", 0, 64, 5, ""},
      {"1_000", 0, 64, 1000, ""},
      {"0x_1f", 0, 64, 31, ""},
      {"-0", 0, 64, 0, ""},
      {"ten", 10, 64, 0, "\"ten\" is not a whole number"},
      {"", 10, 64, 0, "\"\" is not a whole number"},
      {"1_000", 10, 64, 0, "\"1_000\" is not a whole number"},
      {"1__0", 0, 64, 0, "\"1__0\" is not a whole number"},
      {"_1", 0, 64, 0, "\"_1\" is not a whole number"},
      {"9223372036854775808", 10, 64, 0, "\"9223372036854775808\" is out of range"},
      {"128", 10, 8, 0, "\"128\" is out of range"},
      {"-129", 10, 8, 0, "\"-129\" is out of range"},
      {"-128", 10, 8, -128, ""},
      {"12", 1, 64, 0, "parsing \"12\": invalid base 1"},
      {"12", 10, 65, 0, "parsing \"12\": invalid bit size 65"},
      {"\xff", 10, 64, 0, "\"\\xff\" is not a whole number"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt(c.in, c.base, c.bits);
    if (*c.err == 0) {
      // The streamed error is evaluated only if the assertion fails, so it is not asked of a
      // result that holds a value.
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  EXPECT_TRUE(Is(ParseInt("x").error(), ErrSyntax));
  EXPECT_TRUE(Is(ParseInt("99999999999999999999").error(), ErrRange));
  EXPECT_EQ(Atoi("1x").error().Message(), "\"1x\" is not a whole number");
  EXPECT_EQ(*ParseUint("18446744073709551615"), UINT64_MAX);
  // A minus sign is a syntax error for an unsigned number, not a range error.
  EXPECT_EQ(ParseUint("-1").error().Message(), "\"-1\" is not a whole number");
  EXPECT_EQ(ParseUint("18446744073709551616").error().Message(),
            "\"18446744073709551616\" is out of range");
}

TEST(Strconv, ParseFloatTable) {
  // Values are compared exactly. A hex number needs its exponent: 0x1.8p1 is 1.5 * 2 = 3, while
  // 0x1.8 is refused. NaN is checked apart from the table because it does not equal itself.
  struct Case {
    const char* in;
    double want;
    const char* err;
  } cases[] = {
      {"1.5", 1.5, ""},
      {"-0.25e2", -25, ""},
      {".5", 0.5, ""},
      {"5.", 5, ""},
      {"1_000.5", 1000.5, ""},
      {"0x1.8p1", 3, ""},
      {"+Inf", INFINITY, ""},
      {"-infinity", -INFINITY, ""},
      {"1e-400", 0, ""},  // underflow is not an error
      {"1e400", 0, "\"1e400\" is out of range"},
      {"abc", 0, "\"abc\" is not a number"},
      {"", 0, "\"\" is not a number"},
      {"1e", 0, "\"1e\" is not a number"},
      {"0x1.8", 0, "\"0x1.8\" is not a number"},
      {"1.2.3", 0, "\"1.2.3\" is not a number"},
      {"infin", 0, "\"infin\" is not a number"},
      {"+nan", 0, "\"+nan\" is not a number"},
      {" 1", 0, "\" 1\" is not a number"},
      {"_1.5", 0, "\"_1.5\" is not a number"},
  };
  for (const auto& c : cases) {
    auto r = ParseFloat(c.in);
    if (*c.err == 0) {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
  EXPECT_TRUE(std::isnan(*ParseFloat("NaN")));
  // With 32 bits the value is rounded to float before it is widened, so it differs from the double
  // 0.1.
  EXPECT_EQ(*ParseFloat("0.1", 32), static_cast<double>(0.1f));
  // 1e39 fits a double but is above the largest float, about 3.4e38.
  EXPECT_TRUE(Is(ParseFloat("1e39", 32).error(), ErrRange));
}

TEST(Strconv, ParseBoolAndFormat) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(s)) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(s)) << s;
  for (const char* s : {"yes", "tRUE", "", " true"}) EXPECT_FALSE(ParseBool(s).has_value()) << s;
  EXPECT_EQ(ParseBool("yes").error().Message(), "\"yes\" is not true or false");
  // The magnitude of INT64_MIN does not fit an int64_t, so plain negation before formatting would
  // overflow.
  EXPECT_EQ(Itoa(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatUint(35, 36), "z");
}

}  // namespace
}  // namespace quarn::lib::base
