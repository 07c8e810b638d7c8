/*
 * Checks a JSON library end to end with GoogleTest: parsing text into a value tree, writing and
 * indenting it, and mapping it to and from C++ structs. Sample structs are tied to JSON members by
 * JsonRecord overloads, which decoding, encoding and type lookup consult; the member names, order
 * and omit flags given there decide what the struct tests expect. Many tests are tables of input
 * and exact expected text, error message or byte offset, so a change of wording or of offset
 * counting in the library shows up here. The last test runs stored sample files through the
 * parser, validator, indenter and writer and requires them to agree.
 */
#include "lib/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "lib/base/fs.h"
#include "lib/base/utf8.h"

namespace jt {

struct Rule {
  std::string pattern;
  std::string replace;
};

// The unnamed pointer parameter carries no data; its type picks the overload. Because Rule lives
// in jt, a call made from the library's namespace finds this function by argument-dependent
// lookup, so it has to stay in the same namespace as the struct.
inline const quarn::lib::json::Record<Rule>& JsonRecord(const Rule*) {
  namespace json = quarn::lib::json;
  // Built once, on the first call, and alive until the program ends, so the returned reference
  // stays valid. The name given here turns up in type errors: in full as a type
  // ("[]urlrewrite.Rule"), and cut to the part after the dot ("Rule") as the enclosing struct.
  static const json::Record<Rule> r("urlrewrite.Rule", {
                                                           json::Field("pattern", &Rule::pattern),
                                                           json::Field("replace", &Rule::replace),
                                                       });
  return r;
}

// Holds one field for each shape the tests need: scalars, a list of records, a map of maps, and
// optionals over a list and over a scalar.
struct Config {
  std::string backend;
  int64_t limit = 0;
  bool enabled = false;
  double ratio = 0;
  std::vector<Rule> url_rewrites;
  // A std::map, so keys come out in byte order: "B", "a", "b".
  std::map<std::string, std::map<std::string, std::string>> http_headers;
  // The optional keeps JSON null (no value) apart from [] (a present, empty list). A plain vector
  // such as url_rewrites cannot tell the two apart and is written as [] when empty.
  std::optional<std::vector<std::string>> spa_markers;
  // Registered with kOmitEmpty, where empty means no value: a ttl of 0 is still written, while a
  // limit-like plain number would count 0 as empty.
  std::optional<int64_t> ttl;
  std::vector<std::string> tags;
};

inline const quarn::lib::json::Record<Config>& JsonRecord(const Config*) {
  namespace json = quarn::lib::json;
  // The order of this list is the order of the encoded members and of RecordInfo::fields. Tests
  // rely on both: they expect nine fields with url_rewrites at index 4, so inserting a field means
  // updating them.
  static const json::Record<Config> r(
      "configbase.Config", {
                               json::Field("backend", &Config::backend),
                               json::Field("limit", &Config::limit),
                               json::Field("enabled", &Config::enabled, json::kOmitEmpty),
                               json::Field("ratio", &Config::ratio, json::kOmitEmpty),
                               json::Field("url_rewrites", &Config::url_rewrites),
                               json::Field("http_headers", &Config::http_headers, json::kOmitEmpty),
                               json::Field("spa_markers", &Config::spa_markers),
                               json::Field("ttl", &Config::ttl, json::kOmitEmpty),
                               json::Field("tags", &Config::tags, json::kOmitEmpty),
                           });
  return r;
}

struct Page {
  std::string url;
  std::string title;
};
inline const quarn::lib::json::Record<Page>& JsonRecord(const Page*) {
  namespace json = quarn::lib::json;
  static const json::Record<Page> r("scrape.Page", {
                                                       json::Field("url", &Page::url),
                                                       json::Field("title", &Page::title),
                                                   });
  return r;
}

// Covers embedding: the members of page appear directly in the JSON object of Result, and Result's
// own url takes the place of page.url.
struct Result {
  Page page;
  std::string error;
  std::string url;  // shadows the embedded field
};
inline const quarn::lib::json::Record<Result>& JsonRecord(const Result*) {
  namespace json = quarn::lib::json;
  // The url entry goes through a getter and a setter instead of a member pointer. The setter adds
  // "set:", which lets a test see that it ran; reading back encoded output would add the prefix
  // again, so "set:u" would become "set:set:u".
  static const json::Record<Result> r("mcp.ScrapeResult",
                                      {
                                          json::Embed(&Result::page),
                                          json::Field("error", &Result::error, json::kOmitEmpty),
                                          json::FieldFn<std::string, Result>(
                                              "url", [](const Result& x) { return x.url; },
                                              [](Result& x, std::string v) { x.url = "set:" + v; }),
                                      });
  return r;
}

}  // namespace jt

namespace quarn::lib::json {
namespace {

// An error that tests false means success, and it is shown as "<nil>" without calling Message on
// it. That lets tests print or compare a result without checking it first.
std::string ErrText(const base::Error& e) {
  return e ? e.Message() : "<nil>";
}

// Pins message and offset for malformed texts across the grammar: where a value, key, comma or
// colon is due, inside strings and escapes, and inside numbers and literals.
TEST(Parse, SyntaxErrorsMatchGo) {
  struct Case {
    std::string in;
    std::string msg;
    int64_t offset;
  };
  // The offset counts the bytes read, including the offending one. In {"a" 1} the 1 is the sixth
  // byte, so the offset is 6; when the text just ends, the offset is its length, as with 3 for
  // three spaces. A bad byte is named as if it were a code point, so the lead byte of é (0xC3) is
  // reported as Ã.
  const Case cases[] = {
      {"", "unexpected end of JSON input", 0},
      {"   ", "unexpected end of JSON input", 3},
      {"x", "invalid character 'x' looking for beginning of value", 1},
      {" \t\r\nx", "invalid character 'x' looking for beginning of value", 5},
      {"\v1", "invalid character '\\v' looking for beginning of value", 1},
      {"'a'", "invalid character '\\'' looking for beginning of value", 1},
      {"\x01", "invalid character '\\x01' looking for beginning of value", 1},
      {"\xc3\xa9", "invalid character 'Ã' looking for beginning of value", 1},
      {"\x80", "invalid character '\\u0080' looking for beginning of value", 1},
      {"{", "unexpected end of JSON input", 1},
      {"{x", "invalid character 'x' looking for beginning of object key string", 2},
      {"{\"a\" 1}", "invalid character '1' after object key", 6},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair", 8},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string", 8},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
      {"[1,2", "unexpected end of JSON input", 4},
      {"1 2", "invalid character '2' after top-level value", 3},
      {"{}x", "invalid character 'x' after top-level value", 3},
      {"01", "invalid character '1' after top-level value", 2},
      {"\"a\x01\"", "invalid character '\\x01' in string literal", 3},
      {"\"a\nb\"", "invalid character '\\n' in string literal", 3},
      {"\"abc", "unexpected end of JSON input", 4},
      {"\"\\x\"", "invalid character 'x' in string escape code", 3},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape", 6},
      // At the end of input the scanner is fed one space, so a
      // number or literal cut short reports that space.
      {"-", "invalid character ' ' in numeric literal", 1},
      {"-x", "invalid character 'x' in numeric literal", 2},
      {"+1", "invalid character '+' looking for beginning of value", 1},
      {".5", "invalid character '.' looking for beginning of value", 1},
      {"1.x", "invalid character 'x' after decimal point in numeric literal", 3},
      {"1.", "invalid character ' ' after decimal point in numeric literal", 2},
      {"1ex", "invalid character 'x' in exponent of numeric literal", 3},
      {"1e+", "invalid character ' ' in exponent of numeric literal", 3},
      {"tx", "invalid character 'x' in literal true (expecting 'r')", 2},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')", 3},
      {"fals0", "invalid character '0' in literal false (expecting 'e')", 5},
      {"nil", "invalid character 'i' in literal null (expecting 'u')", 2},
      {"nul", "invalid character ' ' in literal null (expecting 'l')", 3},
      {"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape", 5},
      {"[\"ok\", \"\xff\", 1 x]", "invalid character 'x' after array element", 15},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.in);
    ASSERT_FALSE(r.has_value()) << c.in;
    const auto* se = base::As<SyntaxError>(r.error());
    // ASSERT leaves the test here, since se is dereferenced below and is null when the error is of
    // another type.
    ASSERT_NE(se, nullptr) << c.in;
    EXPECT_EQ(se->Message(), c.msg) << c.in;
    EXPECT_EQ(se->offset(), c.offset) << c.in;
    // Valid has to reject what Parse rejects.
    EXPECT_FALSE(Valid(c.in)) << c.in;
  }
}

// Checks both sides of the nesting limit, for arrays and for objects.
TEST(Parse, DeepNestingStopsAtMaxDepth) {
  std::string deep(100000, '[');
  auto r = Parse(deep);
  ASSERT_FALSE(r.has_value());
  const auto* se = base::As<SyntaxError>(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Message(), "invalid character '[' exceeded max depth");
  // The 10001st bracket is refused as soon as it is read, although 100000 are given; the missing
  // closing brackets never come into play.
  EXPECT_EQ(se->offset(), 10001);

  // The deepest allowed document parses, copies, writes and frees without
  // recursion.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto v = Parse(ok);
  ASSERT_TRUE(v.has_value()) << ErrText(v.error());
  Value copy = *v;
  EXPECT_EQ(copy.Compact(), ok);
  Value decoded;
  // Decode returns an error, so a false result is the success case. The same holds for Unmarshal
  // in the tests below.
  EXPECT_FALSE(Decode(*v, decoded));
  std::string objs;
  // Objects reach the same depth with a key at each level, so the limit counts containers of
  // either kind.
  for (int i = 0; i < kMaxDepth; ++i) objs += "{\"a\":";
  objs += "1" + std::string(kMaxDepth, '}');
  auto o = Parse(objs);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Compact(), objs);
}

// The tree is faithful to its text: number spelling, repeated keys and member order survive, and
// each value can give back the bytes it was read from.
TEST(Parse, TreeKeepsOrderDuplicatesOffsetsAndRawSpans) {
  std::string doc = R"( {"b": 1.50, "a": [true, null, "x<"], "b": -0e1 } )";
  auto v = Parse(doc);
  ASSERT_TRUE(v.has_value());
  ASSERT_TRUE(v->IsObject());
  ASSERT_EQ(v->Members().size(), 3u);
  EXPECT_EQ(v->Members()[0].key, "b");
  EXPECT_EQ(v->Members()[0].value.NumberText(), "1.50");
  EXPECT_EQ(v->Members()[2].value.NumberText(), "-0e1");
  // Offsets here are zero-based positions of a value's first byte. The single leading space puts
  // the object at 1, and Raw leaves out the white space around it.
  EXPECT_EQ(v->Offset(), 1u);
  EXPECT_EQ(v->Raw(), R"({"b": 1.50, "a": [true, null, "x<"], "b": -0e1 })");
  const Value& arr = v->Members()[1].value;
  EXPECT_EQ(arr.Raw(), R"([true, null, "x<"])");
  // A nested value's offset is measured from the start of the whole document, not from its parent.
  EXPECT_EQ(arr.Offset(), doc.find('['));
  EXPECT_EQ(arr.Items()[2].Raw(), "\"x<\"");
  EXPECT_EQ(arr.Items()[2].AsString(), "x<");
  EXPECT_EQ(v->Compact(), R"({"b":1.50,"a":[true,null,"x\u003c"],"b":-0e1})");
  EXPECT_EQ(v->Compact(false), R"({"b":1.50,"a":[true,null,"x<"],"b":-0e1})");
  auto owned = ParseOwned(doc);
  ASSERT_TRUE(owned.has_value());
  EXPECT_EQ(owned->Members()[1].value.Raw(), arr.Raw());
  EXPECT_EQ(ErrText(ParseOwned("[").error()), "unexpected end of JSON input");
  // Find: the last duplicate wins.
  EXPECT_EQ(v->Find("b")->NumberText(), "-0e1");
  EXPECT_EQ(v->Find("zz"), nullptr);
}

// Lookup goes in two steps: the last member whose name matches exactly, and failing that the last
// one that matches with case ignored.
TEST(Parse, FindPrefersExactThenFoldedLastWins) {
  auto v = Parse(R"({"Key":1,"KEY":2,"key":3,"kEy":4,"\u00c9TAT":5,"\u212aelvin":6})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Find("key")->NumberText(), "3");     // exact beats the later "kEy"
  EXPECT_EQ(v->Find("kEY")->NumberText(), "4");     // no exact: last folded match
  EXPECT_EQ(v->Find("état")->NumberText(), "5");    // non-ASCII folding
  EXPECT_EQ(v->Find("kelvin")->NumberText(), "6");  // KELVIN SIGN folds to k
  EXPECT_EQ(v->FindExact("kEY"), nullptr);
  // Taken from the exact match "KEY", not from the later "key" or "kEy".
  EXPECT_EQ(v->GetInt64("KEY"), 2);
  // The typed getters do not convert: "key" holds a number, so asking for a string gives nothing.
  EXPECT_FALSE(v->GetString("key").has_value());
}

// FirstRepair finds the place of the first repair the reader makes, and
// none where the text is read as sent.
TEST(Parse, StringsDecodeInvalidUTF8AndLoneSurrogatesAsReplacement) {
  struct Case {
    std::string in;
    std::string out;
    std::optional<size_t> repair;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\uFFFDb", 2},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD", 1},  // encoded surrogate: three bad bytes
      {"\"\xc3\"", "\uFFFD", 1},
      {"\"\\ud800\"", "\uFFFD", 1},
      {"\"x\\udc00\\ud800x\"", "x\uFFFD\uFFFDx", 2},
      {"\"\\ud800\\u0041\"", "\uFFFDA", 1},
      {"\"\\ud83d\\ude00\"", "\U0001F600", std::nullopt},
      {"\"\\u00e9\\/\\\\\\\"\\b\\f\\n\\r\\t\"", "é/\\\"\b\f\n\r\t", std::nullopt},
      {"\"\\u0000\"", std::string(1, '\0'), std::nullopt},
      {"\"é😀\"", "é😀", std::nullopt},
      // U+FFFD as sent, escaped or encoded, and an escaped backslash before "ud800".
      {"\"\\ufffd\xef\xbf\xbd\"", "\uFFFD\uFFFD", std::nullopt},
      {"\"\\\\ud800\"", "\\ud800", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(v->AsString(), c.out) << c.in;
    EXPECT_EQ(FirstRepair(c.in), c.repair) << c.in;
  }
  // In a member name and after other strings.
  EXPECT_EQ(FirstRepair("{\"ok\":[\"\\\"\"],\"k\xff\":1}"), 15u);
  EXPECT_EQ(FirstRepair(R"({"a":"b","c":["d",1,null]})"), std::nullopt);
}

// Integer conversions go by spelling as well as value: 1.0 and 1e2 are whole but are refused, as
// are numbers out of range. For doubles, overflow (1e400) fails while underflow (1e-400) quietly
// gives 0.
TEST(Parse, NumberConversionsFollowStrconv) {
  auto num = [](std::string s) { return Value::MakeNumber(std::move(s)); };
  EXPECT_EQ(num("-9223372036854775808").AsInt64(), INT64_MIN);
  EXPECT_FALSE(num("9223372036854775808").AsInt64());
  EXPECT_EQ(num("18446744073709551615").AsUint64(), UINT64_MAX);
  EXPECT_FALSE(num("-1").AsUint64());
  EXPECT_FALSE(num("1.0").AsInt64());
  EXPECT_FALSE(num("1e2").AsInt64());
  EXPECT_EQ(num("1e2").AsDouble(), 100.0);
  EXPECT_FALSE(num("1e400").AsDouble());
  EXPECT_EQ(num("1e-400").AsDouble(), 0.0);
  EXPECT_EQ(num("4.9e-324").AsDouble(), 4.9e-324);
  // A string holding digits is not a number.
  EXPECT_FALSE(Value::MakeString("1").AsInt64());
}

// Reads the first value and ignores what follows, where Parse would report an error after the
// top-level value.
TEST(ParseFirst, ReadsOneValueOfAStream) {
  auto first = ParseFirst("{\"a\":[1]} trailing garbage");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Compact(), "{\"a\":[1]}");
  EXPECT_EQ(ParseFirst("123abc")->NumberText(), "123");
  EXPECT_EQ(ParseFirst(" \"s\"x")->AsString(), "s");
  EXPECT_EQ(*FirstValueLength("[1] [2]"), 3u);
  // The length includes leading white space: two spaces and "12" make 4, which is where the next
  // read of the stream can start.
  EXPECT_EQ(*FirstValueLength("  12 3"), 4u);
  EXPECT_EQ(*FirstValueLength("true"), 4u);

  // Two end conditions are kept apart: ErrEOF when there is nothing but white space, so the stream
  // ended between values, and ErrUnexpectedEOF when it ended inside one. Bad characters still give
  // a SyntaxError.
  EXPECT_EQ(ParseFirst("").error(), ErrEOF);
  EXPECT_EQ(ParseFirst(" \n\t").error(), ErrEOF);
  EXPECT_EQ(ParseFirst("[1,").error(), ErrUnexpectedEOF);
  EXPECT_EQ(ParseFirst("tru").error(), ErrUnexpectedEOF);
  EXPECT_EQ(ErrText(ParseFirst("\"ab").error()), "unexpected EOF");
  auto bad = ParseFirst("[1 x]");
  ASSERT_FALSE(bad.has_value());
  ASSERT_NE(base::As<SyntaxError>(bad.error()), nullptr);
  EXPECT_EQ(base::As<SyntaxError>(bad.error())->offset(), 4);
  EXPECT_EQ(ErrText(bad.error()), "invalid character 'x' after array element");
}

// The html form also escapes <, > and &; the plain form leaves them. Control characters, invalid
// UTF-8, U+2028 and U+2029 are escaped in both, while 0x7f and other valid non-ASCII text pass
// through.
TEST(Writer, StringEscapingMatchesGo) {
  struct Case {
    std::string in;
    std::string html;
    std::string plain;
  };
  // The control character input is given an explicit length of 3, because its first byte is NUL
  // and would otherwise end the string at once.
  const Case cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")",
       R"("<a href=\"x\">&</a>")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"\b\f\n\r\t\\/", R"("\b\f\n\r\t\\/")", R"("\b\f\n\r\t\\/")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\""},
      {"a\xff"
       "b\xed\xa0\x80",
       R"("a\ufffdb\ufffd\ufffd\ufffd")", R"("a\ufffdb\ufffd\ufffd\ufffd")"},
      {"\u2028\u2029\u2027", "\"\\u2028\\u2029\u2027\"", "\"\\u2028\\u2029\u2027\""},
      {"é😀", "\"é😀\"", "\"é😀\""},
  };
  // Long texts take a count-then-write path; it must give the same bytes.
  std::string long_in, long_html, long_plain;
  // The expected texts are joined without their quotes, as the long result has a single pair.
  // Joining is sound because no input starts with a UTF-8 continuation byte, so the bytes on
  // either side of a seam cannot merge into a new character.
  for (int i = 0; i < 200; ++i) {
    for (const auto& c : cases) {
      long_in += c.in;
      long_html += c.html.substr(1, c.html.size() - 2);
      long_plain += c.plain.substr(1, c.plain.size() - 2);
    }
  }
  EXPECT_EQ(Quote(long_in), "\"" + long_html + "\"");
  // Starts non-empty to show that AppendQuoted adds to the buffer and does not replace it.
  std::string appended = "x";
  AppendQuoted(appended, long_in, false);
  EXPECT_EQ(appended, "x\"" + long_plain + "\"");
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.html) << c.in;
    EXPECT_EQ(Quote(c.in, false), c.plain) << c.in;
    // Whatever is written reads back as the valid-UTF-8 form of the input.
    auto back = Parse(c.html);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->AsString(), base::ToValidUTF8(c.in));
  }
}

// Doubles are written with the fewest digits that read back the same.
TEST(Writer, FloatsInGoFormat) {
  struct Case {
    double in;
    const char* out;
  };
  // The table brackets the switch to exponent form: 0.000001 is still plain and 0.0000001 becomes
  // 1e-7; 1e20 is plain and 1e21 becomes 1e+21. Exponents carry a plus sign when positive and no
  // leading zero.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100, "100"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.23e-7, "1.23e-7"},
      {3.14e-10, "3.14e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {123456789.123, "123456789.123"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(*FormatDouble(c.in), c.out) << c.out;

  // Floats get the shortest digits for float precision. Widened to double first, 0.1f would print
  // as 0.10000000149011612.
  EXPECT_EQ(*Marshal(std::vector<float>{0.1f, 1e-7f, 3e21f}), "[0.1,1e-7,3e+21]");

  // A NaN does not stop the Writer: null takes its place, later values are still written and the
  // error is kept for the caller to check. Marshal returns the error instead of text.
  Writer w;
  w.BeginArray().Double(NAN).Double(1).EndArray();
  EXPECT_EQ(w.str(), "[null,1]");
  EXPECT_EQ(ErrText(w.error()), "json: unsupported value: NaN");
  EXPECT_EQ(ErrText(Marshal(-INFINITY).error()), "json: unsupported value: -Inf");
}

TEST(Writer, StreamsCompactJSON) {
  Writer w;
  w.BeginObject()
      .Key("a")
      .Int(-1)
      .Key("b")
      .BeginArray()
      .Uint(UINT64_MAX)
      .Bool(true)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("<k>")
      .Raw("{\"x\":1}")
      .Key("s")
      .String("v")
      .EndObject();
  EXPECT_EQ(
      w.str(),
      R"({"a":-1,"b":[18446744073709551615,true,null,{},[]],"\u003ck\u003e":{"x":1},"s":"v"})");
}

// Empty containers stay on one line, and brackets, commas and colons inside strings cause no line
// breaks.
TEST(Indent, MatchesGoIndent) {
  EXPECT_EQ(*Pretty(R"({"a":[],"b":{},"c":[1,2],"d":{"e":"f, g: [h]"}})"),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"e\": \"f, g: [h]\"\n"
            "  }\n"
            "}");
  // After the first line, each line starts with the prefix, followed by one indent per level: "a"
  // sits two levels deep and gets ">" and two tabs.
  EXPECT_EQ(*Indent("[1,{\"a\":2}]", ">", "\t"), "[\n>\t1,\n>\t{\n>\t\t\"a\": 2\n>\t}\n>]");
  // Input white space is dropped, trailing white space kept.
  EXPECT_EQ(*Pretty(" { \"a\" :\n 1 } \n"), "{\n  \"a\": 1\n} \n");
  EXPECT_EQ(*Pretty("[ ]"), "[]");
  EXPECT_EQ(*Pretty("\"x\""), "\"x\"");
  auto bad = Pretty("{\"a\":}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(ErrText(bad.error()), "invalid character '}' looking for beginning of value");
  EXPECT_EQ(ErrText(Pretty("[1").error()), "unexpected end of JSON input");
}

// Names match with case ignored, unknown members are skipped whatever they hold, and a repeated
// field is simply assigned again, so limit is 20 and then 30.
TEST(Decode, RecordsMatchMembersLikeGo) {
  jt::Config c;
  c.backend = "default";
  c.limit = 7;
  auto err = Unmarshal(R"({
    "BACKEND": "upper", "Backend": "mixed", "unknown": {"deep": [1, 2]},
    "limit": 20, "Limit": 30, "ratio": 0.25, "enabled": true,
    "url_rewrites": [{"PATTERN": "^a", "replace": "b"}, {"pattern": "c"}],
    "http_headers": {"https://x": {"X-Key": "v"}},
    "spa_markers": [], "ttl": 9, "tags": ["t1", "t2"]
  })",
                       c);
  EXPECT_FALSE(err) << ErrText(err);
  EXPECT_EQ(c.backend, "mixed");  // members apply in document order
  EXPECT_EQ(c.limit, 30);
  EXPECT_EQ(c.ratio, 0.25);
  EXPECT_TRUE(c.enabled);
  ASSERT_EQ(c.url_rewrites.size(), 2u);
  EXPECT_EQ(c.url_rewrites[0].pattern, "^a");
  EXPECT_EQ(c.url_rewrites[1].replace, "");
  EXPECT_EQ(c.http_headers["https://x"]["X-Key"], "v");
  ASSERT_TRUE(c.spa_markers.has_value());
  // An empty array makes the optional present; the null further down clears it again.
  EXPECT_TRUE(c.spa_markers->empty());
  EXPECT_EQ(c.ttl, 9);
  EXPECT_EQ(c.tags, (std::vector<std::string>{"t1", "t2"}));

  // Null leaves scalars and records alone and empties lists and maps.
  EXPECT_FALSE(Unmarshal(R"({"backend":null,"limit":null,"url_rewrites":null,
      "http_headers":null,"spa_markers":null,"ttl":null,"tags":null})",
                         c));
  EXPECT_EQ(c.backend, "mixed");
  EXPECT_EQ(c.limit, 30);
  EXPECT_TRUE(c.url_rewrites.empty());
  EXPECT_TRUE(c.http_headers.empty());
  EXPECT_FALSE(c.spa_markers.has_value());
  EXPECT_FALSE(c.ttl.has_value());
  EXPECT_TRUE(c.tags.empty());
  // A top-level null is accepted for a record and reports no error.
  EXPECT_FALSE(Unmarshal("null", c));

  // A syntax error changes nothing.
  c.backend = "kept";
  // The trailing comma comes after a good backend member, yet "x" is not stored: the syntax of the
  // whole text is checked before the first assignment.
  EXPECT_NE(base::As<SyntaxError>(Unmarshal(R"({"backend":"x",})", c)), nullptr);
  EXPECT_EQ(c.backend, "kept");
}

// Checks the readable message together with the parts it is built from.
TEST(Decode, TypeErrorsNameFieldKindAndPath) {
  struct Case {
    std::string in;
    std::string msg;
    std::string value, type, strct, field;
    int64_t offset;
  };
  // The offset is just past a wrong scalar but just past the opening bracket of a wrong container:
  // {"limit":"ten" is 14 bytes, {"url_rewrites":{ is 17. The value text includes the number when
  // its kind was right but it did not fit ("number 1.5"), and says just "number" when the kind was
  // wrong. Field paths join record fields with dots and leave out list indexes and map keys, so a
  // bad header value is reported under http_headers.
  const Case cases[] = {
      {R"({"limit":"ten"})", "field limit must be a whole number, not a string", "string", "int64",
       "Config", "limit", 14},
      {R"({"limit":1.5})", "field limit cannot hold 1.5 (it takes a whole number)", "number 1.5",
       "int64", "Config", "limit", 12},
      {R"({"limit":9223372036854775808})",
       "field limit cannot hold 9223372036854775808 (it takes a whole number)",
       "number 9223372036854775808", "int64", "Config", "limit", 28},
      {R"({"ratio":1e999})", "field ratio cannot hold 1e999 (it takes a number)", "number 1e999",
       "float64", "Config", "ratio", 14},
      {R"({"enabled":"yes"})", "field enabled must be true or false, not a string", "string",
       "bool", "Config", "enabled", 16},
      {R"({"backend":false})", "field backend must be a string, not true or false", "bool",
       "string", "Config", "backend", 16},
      {R"({"url_rewrites":{"a":1}})", "field url_rewrites must be an array, not an object",
       "object", "[]urlrewrite.Rule", "Config", "url_rewrites", 17},
      {R"({"url_rewrites":[{"pattern":"ok"},{"pattern":5}]})",
       "field url_rewrites.pattern must be a string, not a number", "number", "string", "Rule",
       "url_rewrites.pattern", 46},
      {R"({"url_rewrites":["x"]})", "field url_rewrites must be an object, not a string", "string",
       "urlrewrite.Rule", "Config", "url_rewrites", 20},
      {R"({"http_headers":{"o":{"h":[1]}}})", "field http_headers must be a string, not an array",
       "array", "string", "Config", "http_headers", 27},
      {R"({"http_headers":"h"})", "field http_headers must be an object, not a string", "string",
       "map[string]map[string]string", "Config", "http_headers", 19},
      {R"({"spa_markers":{}})", "field spa_markers must be an array of strings, not an object",
       "object", "[]string", "Config", "spa_markers", 16},
      {R"({"ttl":"1"})", "field ttl must be a whole number, not a string", "string", "int64",
       "Config", "ttl", 10},
      {R"(["a"])", "value must be an object, not an array", "array", "configbase.Config", "", "",
       1},
      {R"("s")", "value must be an object, not a string", "string", "configbase.Config", "", "", 3},
  };
  for (const auto& c : cases) {
    jt::Config cfg;
    Error err = Unmarshal(c.in, cfg);
    const auto* te = base::As<UnmarshalTypeError>(err);
    ASSERT_NE(te, nullptr) << c.in << ": " << ErrText(err);
    EXPECT_EQ(te->Message(), c.msg) << c.in;
    EXPECT_EQ(te->value, c.value) << c.in;
    EXPECT_EQ(te->type.name, c.type) << c.in;
    EXPECT_EQ(te->strct, c.strct) << c.in;
    EXPECT_EQ(te->field, c.field) << c.in;
    EXPECT_EQ(te->offset, c.offset) << c.in;
  }
}

// Three members are wrong here, limit, enabled and one tag; the first is reported and the good
// ones are still stored.
TEST(Decode, FirstTypeErrorWinsAndDecodingGoesOn) {
  jt::Config c;
  Error err = Unmarshal(R"({"limit":"x","backend":"b","enabled":1,"tags":["a",2,"c"]})", c);
  EXPECT_EQ(ErrText(err), "field limit must be a whole number, not a string");
  EXPECT_EQ(c.backend, "b");
  // The bad element keeps its slot as an empty string, so later elements do not move up.
  EXPECT_EQ(c.tags, (std::vector<std::string>{"a", "", "c"}));
}

// Decoding also works on targets that are not records; messages then speak of "value" in place of
// a field name.
TEST(Decode, PlainTypesAndKinds) {
  std::vector<std::string> list{"old1", "old2", "old3"};
  EXPECT_FALSE(Unmarshal(R"(["a","b"])", list));
  // A list is replaced: three old entries shrink to the two decoded ones.
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  Error err = Unmarshal("[1]", list);
  EXPECT_EQ(ErrText(err), "value must be a string, not a number");
  EXPECT_EQ(ErrText(Unmarshal("null", list)), "<nil>");
  EXPECT_TRUE(list.empty());

  std::map<std::string, std::string> m{{"keep", "1"}};
  EXPECT_FALSE(Unmarshal(R"({"a":"x","a":"y"})", m));
  // A map is merged instead: "keep" survives, and the second "a" overwrites the first.
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "y"}, {"keep", "1"}}));
  EXPECT_EQ(ErrText(Unmarshal("[]", m)), "value must be an object, not an array");

  int16_t small = 0;
  // The target's width counts, not just int64: 40000 is above the int16_t maximum of 32767.
  EXPECT_EQ(ErrText(Unmarshal("40000", small)),
            "value cannot hold 40000 (it takes a whole number)");
  uint64_t u = 0;
  EXPECT_EQ(ErrText(Unmarshal("-1", u)), "value cannot hold -1 (it takes a whole number)");
  int plain = 0;
  EXPECT_FALSE(Unmarshal("-5", plain));
  EXPECT_EQ(plain, -5);

  EXPECT_EQ(TypeOf<jt::Config>()->kind, TypeKind::Struct);
  // An optional around a list is described as the list itself, while an optional scalar is named
  // with a star, "*int64".
  EXPECT_EQ(TypeOf<std::optional<std::vector<std::string>>>()->kind, TypeKind::Slice);
  EXPECT_EQ(TypeOf<std::optional<int64_t>>()->name, "*int64");
  EXPECT_EQ(TypeOf<std::vector<std::string>>()->elem()->kind, TypeKind::String);
  const RecordInfo* info = TypeOf<jt::Config>()->record();
  ASSERT_EQ(info->fields.size(), 9u);
  EXPECT_EQ(info->fields[4].name, "url_rewrites");
  EXPECT_EQ(info->fields[4].type()->elem()->record()->name, "urlrewrite.Rule");
}

struct Tree {
  std::vector<Tree> kids;
};
// The element type of kids is Tree itself, so building r must not call this function again:
// entering a static's initialisation a second time from within it is undefined behaviour.
const Record<Tree>& JsonRecord(const Tree*) {
  static const Record<Tree> r("test.Tree", {Field("kids", &Tree::kids)});
  return r;
}

TEST(Decode, SelfReferencingRecordsStopAtADepthLimit) {
  // Wraps an empty record in n others, so the text holds n + 1 nested records; nest(1) is
  // {"kids":[{}]}.
  auto nest = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{\"kids\":[";
    s += "{}";
    for (int i = 0; i < n; ++i) s += "]}";
    return s;
  };
  Tree t;
  // This is kMaxRecordDepth records deep, which is still accepted.
  EXPECT_FALSE(Unmarshal(nest(kMaxRecordDepth - 1), t));
  // Each wrapper adds an object and an array, so 4000 of them reach 8001 levels of JSON. That
  // stays below the parser's own limit, so the error can come only from the record limit.
  EXPECT_EQ(Unmarshal(nest(4000), t), ErrRecordDepth);
  EXPECT_EQ(*Marshal(Tree{{Tree{}}}), R"({"kids":[{"kids":[]}]})");
}

TEST(Encode, FieldOrderNullVersusEmptyAndSortedKeys) {
  jt::Config c;
  c.backend = "<b>";
  // The unset fields with kOmitEmpty disappear. The others are written even when empty, and that
  // is where [] for a plain list and null for an absent optional differ.
  EXPECT_EQ(*Marshal(c),
            R"({"backend":"\u003cb\u003e","limit":0,"url_rewrites":[],"spa_markers":null})");
  c.spa_markers.emplace();
  c.enabled = true;
  c.ttl = 0;  // a present optional is not empty
  c.url_rewrites.push_back({"p", "r"});
  c.http_headers["b"]["z"] = "1";
  c.http_headers["B"]["y"] = "2";
  c.http_headers["a"]["x&"] = "3";
  EXPECT_EQ(
      *Marshal(c, false),
      R"({"backend":"<b>","limit":0,"enabled":true,"url_rewrites":[{"pattern":"p","replace":"r"}],)"
      R"("http_headers":{"B":{"y":"2"},"a":{"x&":"3"},"b":{"z":"1"}},"spa_markers":[],"ttl":0})");

  // An unordered_map has no order of its own, so its keys are sorted by byte to keep the output
  // stable: B (0x42), a (0x61), b (0x62), then é, which starts with 0xC3.
  std::unordered_map<std::string, int> um{{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}};
  EXPECT_EQ(*Marshal(um), R"({"B":4,"a":2,"b":1,"é":3})");

  jt::Config back;
  ASSERT_FALSE(Unmarshal(*Marshal(c), back));
  // Config has no operator==, so the round trip is compared through its encoded text.
  EXPECT_EQ(*Marshal(back), *Marshal(c));

  EXPECT_EQ(*MarshalIndent(std::vector<int>{}, "", "  "), "[]");
  EXPECT_EQ(*MarshalIndent(std::vector<int>{1}, "", "  "), "[\n  1\n]");
}

TEST(Encode, EmbeddedRecordsAndSetters) {
  jt::Result r;
  Error err = Unmarshal(R"({"URL":"u","title":"t","error":"e"})", r);
  EXPECT_FALSE(err) << ErrText(err);
  EXPECT_EQ(r.url, "set:u");  // the outer field shadows the embedded one
  EXPECT_EQ(r.page.url, "");
  EXPECT_EQ(r.page.title, "t");
  // title appears at the top level with no "page" object around it, and the shadowed page.url is
  // not written at all.
  EXPECT_EQ(*Marshal(r), R"({"title":"t","error":"e","url":"set:u"})");
  const RecordInfo* info = TypeOf<jt::Result>()->record();
  // The embedded page counts as one entry in the list and is not expanded into its own fields.
  ASSERT_EQ(info->fields.size(), 3u);
  EXPECT_TRUE(info->fields[0].embedded);
}

TEST(Encode, RawValuesRoundTrip) {
  Value v = *Parse(R"({"z":1e3,"a":"\u2028<"})");
  // A Value writes its number as it was spelled, 1e3, and not as 1000.
  EXPECT_EQ(*Marshal(v), R"({"z":1e3,"a":"\u2028\u003c"})");
  Value copy;
  EXPECT_FALSE(Decode(v, copy));
  EXPECT_EQ(copy.Raw(), v.Raw());
  EXPECT_EQ(*Marshal(Value()), "null");
  // Built by hand, an object keeps the order of the Add calls; its keys are not sorted as map keys
  // are.
  Value built = Value::MakeObject();
  built.Add("n", Value::MakeDouble(1e-7));
  built.Add("i", Value::MakeInt(-3));
  built.Add("l", Value::MakeArray({Value::MakeString("x"), Value::MakeBool(false)}));
  EXPECT_EQ(built.Compact(), R"({"n":1e-7,"i":-3,"l":["x",false]})");
}

TEST(Fuzz, SeedCorpusRunsThroughTheReader) {
  std::filesystem::path dir = std::filesystem::path(QUARN_SOURCE_DIR) / "lib/json/fuzz/corpus";
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string data = quarn::lib::base::ReadFile(entry.path()).value_or("");
    auto v = Parse(data);
    // Samples may be valid or not. What matters is that Parse, Valid and Indent give the same
    // verdict on each.
    EXPECT_EQ(v.has_value(), Valid(data)) << entry.path();
    EXPECT_EQ(Indent(data, "", " ").has_value(), v.has_value()) << entry.path();
    if (v) {
      // Writing the tree gives a document that reads back to the same text.
      std::string once = v->Compact();
      auto again = Parse(once);
      ASSERT_TRUE(again.has_value()) << entry.path();
      // Compared with the first output, not with the file, since white space and string escapes
      // may change on the first pass but must then stay fixed.
      EXPECT_EQ(again->Compact(), once) << entry.path();
    }
    (void)ParseFirst(data);
    ++n;
  }
  // Without this, an empty corpus directory would pass with nothing checked.
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace quarn::lib::json
