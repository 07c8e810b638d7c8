/*
 * Pins the observable behaviour of the command-line flag parser, its integer reader, its typed
 * handles and its CSV record reader and writer. Most tests register flags on a FlagSet, parse a
 * word list through a FlagView, then look at the values left in the set and the positional words
 * returned. Because a FlagSet keeps its values between parses, a second parse starts from defaults
 * only after ResetAll. Error texts are compared in full, so rewording a message means changing
 * these tables too.
 */
#include "lib/cli/flags.h"

#include <gtest/gtest.h>

namespace quarn::lib::cli {
namespace {

// A set with one flag of each shape the tables need: with and without a shorthand (0 means none),
// with a plain and with an optional value, and a list.
struct Fixture {
  FlagSet set;
  Fixture() {
    set.String("backend", 'b', "auto", "backend");
    set.Int("limit", 'l', 5, "limit");
    set.Bool("scrape", 0, false, "scrape");
    set.Bool("help", 'h', false, "help");
    set.Bool("extra", 'x', false, "extra");
    // Makes the value optional: a bare --multi stores "all", while --multi= stores the empty
    // string.
    set.String("multi", 0, "", "multi").no_opt_default = "all";
    set.String("tag", 0, "", "tag");
    set.StringList("allow", 0, {}, "allow");
  }
  Result<std::vector<std::string>> Parse(std::vector<std::string> args) {
    // Drops what an earlier Parse on this fixture left, both values and changed marks, so each
    // call is judged alone.
    set.ResetAll();
    return FlagView({&set}).Parse(args);
  }
};

TEST(FlagParse, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::string backend;
    int64_t limit;
    bool scrape;
    std::string multi;
    std::vector<std::string> positional;
  };
  // Each row lists the full expected state, so a flag changed by accident fails too. In "-xbl" x
  // is a boolean, so the cluster goes on; b takes a value, so "l" becomes the backend and limit
  // stays 5. "-l 010" has a leading zero and reads as octal, giving 8.
  const Case cases[] = {
      {{"--backend=ddg", "q"}, "ddg", 5, false, "", {"q"}},
      {{"--backend", "ddg", "q"}, "ddg", 5, false, "", {"q"}},
      {{"-b", "ddg"}, "ddg", 5, false, "", {}},
      {{"-bddg"}, "ddg", 5, false, "", {}},
      {{"-b=ddg"}, "ddg", 5, false, "", {}},
      // A value-taking shorthand inside a cluster eats the rest.
      {{"-xbl"}, "l", 5, false, "", {}},
      // The next word is taken whatever it looks like.
      {{"--limit", "-3"}, "auto", -3, false, "", {}},
      {{"--backend", "--scrape"}, "--scrape", 5, false, "", {}},
      {{"-l0x1F"}, "auto", 31, false, "", {}},
      {{"-l", "010"}, "auto", 8, false, "", {}},
      {{"-l", "1_000"}, "auto", 1000, false, "", {}},
      // Booleans take a value only after "=".
      {{"--scrape", "false"}, "auto", 5, true, "", {"false"}},
      {{"--scrape=false"}, "auto", 5, false, "", {}},
      // An optional value is only taken after "="; bare means "all".
      {{"--multi", "brave,exa"}, "auto", 5, false, "all", {"brave,exa"}},
      {{"--multi=brave,exa"}, "auto", 5, false, "brave,exa", {}},
      {{"--multi="}, "auto", 5, false, "", {}},
      // "--" ends the flags; "-" alone is a word.
      {{"a", "--", "--scrape", "-"}, "auto", 5, false, "", {"a", "--scrape", "-"}},
      {{"-", "q", "--scrape"}, "auto", 5, true, "", {"-", "q"}},
  };
  for (const auto& c : cases) {
    // A new fixture per row keeps one row's flags from reaching the next.
    Fixture f;
    auto r = f.Parse(c.args);
    // Stops here on failure, since the error has no word list to compare below.
    ASSERT_TRUE(r) << c.args[0] << ": " << r.error().Message();
    EXPECT_EQ(f.set.Lookup("backend")->s, c.backend) << c.args[0];
    EXPECT_EQ(f.set.Lookup("limit")->i, c.limit) << c.args[0];
    EXPECT_EQ(f.set.Lookup("scrape")->b, c.scrape) << c.args[0];
    EXPECT_EQ(f.set.Lookup("multi")->s, c.multi) << c.args[0];
    EXPECT_EQ(*r, c.positional) << c.args[0];
  }
}

// An empty argument equals the default of tag, so the value alone cannot tell that the flag was
// given; changed does.
TEST(FlagParse, ChangedEvenWhenEmpty) {
  Fixture f;
  ASSERT_TRUE(f.Parse({"--tag", ""}));
  EXPECT_TRUE(f.set.Lookup("tag")->changed);
  EXPECT_FALSE(f.set.Lookup("backend")->changed);
  // Parsing nothing still goes through ResetAll, which clears the mark.
  ASSERT_TRUE(f.Parse({}));
  EXPECT_FALSE(f.set.Lookup("tag")->changed);
}

TEST(FlagParse, StringListsAreCSVRecordsThatAppend) {
  Fixture f;
  auto* allow = f.set.Lookup("allow");
  // The first use adds a and b, the second adds "c,d" whole because it is quoted and " e" with its
  // blank kept, and the empty third adds nothing.
  ASSERT_TRUE(f.Parse({"--allow", "a,b", "--allow=\"c,d\", e", "--allow", ""}));
  EXPECT_EQ(allow->list, (std::vector<std::string>{"a", "b", "c,d", " e"}));
  EXPECT_TRUE(allow->changed);
}

TEST(FlagParse, Errors) {
  // A cluster error quotes the part from the failing letter on: "-xq" has x accepted first, so the
  // message says "in -q", while "-json" fails at its first letter and is quoted whole.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"-json"}, "unknown shorthand flag: 'j' in -json"},
      {{"-xq"}, "unknown shorthand flag: 'q' in -q"},
      {{"--backend"}, "flag needs an argument: --backend"},
      {{"-b"}, "flag needs an argument: 'b' in -b"},
      {{"-xb"}, "flag needs an argument: 'b' in -b"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--limit", "abc"},
       "invalid argument \"abc\" for \"-l, --limit\" flag: \"abc\" is not a whole "
       "number"},
      {{"-l", "1__0"},
       "invalid argument \"1__0\" for \"-l, --limit\" flag: \"1__0\" is not a whole "
       "number"},
      {{"--limit=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-l, --limit\" flag: "
       "\"99999999999999999999\" is out of range"},
      {{"--scrape=yes"},
       "invalid argument \"yes\" for \"--scrape\" flag: \"yes\" is not true or "
       "false"},
      {{"--allow", "a\"b"},
       "invalid argument \"a\\\"b\" for \"--allow\" flag: parse error on line 1, column 2: bare \" "
       "in non-quoted-field"},
      {{"--allow", "\"a\"b"},
       "invalid argument \"\\\"a\\\"b\" for \"--allow\" flag: parse error on line 1, column 3: "
       "extraneous or missing \" in quoted-field"},
  };
  for (const auto& [args, want] : cases) {
    Fixture f;
    auto r = f.Parse(args);
    ASSERT_FALSE(r) << args[0];
    EXPECT_EQ(r.error().Message(), want);
  }
}

TEST(ParseInt, BasePrefixesAndUnderscores) {
  // The outermost values of int64_t are both accepted; INT64_MIN has no positive counterpart, so
  // it shows that the sign is taken into account in the range check.
  const std::pair<const char*, int64_t> ok[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"0b101", 5},
      {"0o17", 15},
      {"017", 15},
      {"0x_1f", 31},
      {"1_000", 1000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (auto [s, want] : ok) {
    auto r = ParseInt(s);
    ASSERT_TRUE(r) << s;
    EXPECT_EQ(*r, want) << s;
  }
  // Covers missing digits, a digit outside the base (8 in octal "08"), one past INT64_MAX, and
  // underscores that lead, trail or double up.
  for (const char* bad :
       {"", "-", "0x", "08", "1e3", "9223372036854775808", "0x_", "_1", "1__0", "1_"})
    EXPECT_FALSE(ParseInt(bad)) << bad;
}

TEST(TypedFlag, ReadsWhatTheLastParseLeft) {
  FlagSet set;
  // The handles are made before the parse and read after it, so they have to follow the flag
  // rather than hold a value from construction.
  BoolFlag json(set.Bool("json", 'j', false, "json"));
  IntFlag limit(set.Int("limit", 'l', 5, "limit"));
  StringFlag tag(set.String("tag", 0, "", "tag"));
  StringListFlag allow(set.StringList("allow", 0, {"a"}, "allow"));
  ASSERT_TRUE(FlagView({&set}).Parse({"-j", "--limit=7", "--allow", "x,y"}));
  EXPECT_TRUE(*json);
  EXPECT_EQ(*limit, 7);
  EXPECT_TRUE(limit.changed());
  EXPECT_EQ(*tag, "");
  EXPECT_FALSE(tag.changed());
  // The given items replace the default {"a"} instead of being appended to it.
  EXPECT_EQ(*allow, (std::vector<std::string>{"x", "y"}));
  set.ResetAll();
  EXPECT_FALSE(*json);
  EXPECT_EQ(*limit, 5);
  EXPECT_FALSE(limit.changed());
  EXPECT_EQ(*allow, std::vector<std::string>{"a"});
}

TEST(TypedFlagDeathTest, AHandleOfTheWrongTypeIsRefused) {
  FlagSet set;
  Flag& limit = set.Int("limit", 0, 5, "limit");
  EXPECT_DEATH(BoolFlag{limit}, "flag --limit: handle of the wrong type");
}

TEST(CSV, Records) {
  EXPECT_EQ(*ReadCSVRecord(""), std::vector<std::string>{});
  EXPECT_EQ(*ReadCSVRecord("a,,b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(*ReadCSVRecord("\"a\"\"b\",c"), (std::vector<std::string>{"a\"b", "c"}));
  EXPECT_EQ(*ReadCSVRecord("a\nb"), std::vector<std::string>{"a"});
  // The text has four characters; the missing closing quote is reported one past them, at column
  // 5.
  EXPECT_EQ(ReadCSVRecord("\"abc").error().Message(),
            "parse error on line 1, column 5: extraneous or missing \" in quoted-field");
  EXPECT_EQ(WriteCSVRecord({"a", "b,c", "d\"e"}), "a,\"b,c\",\"d\"\"e\"");
}

}  // namespace
}  // namespace quarn::lib::cli
