/*
 * Holds yamlValue to two promises: it adds quotes exactly where a plain value would be misread,
 * and what it writes loads back as the same string. Two tables of samples, one to be quoted and
 * one to stay plain, feed both tests. The first test looks only at the returned text; the second
 * writes both tables into one YAML document and lets a Python process load it. A sample added to
 * either table is thus checked by both tests wherever that reader is installed.
 */
#include "cmd/frontmatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/process.h"
#include "lib/json/json.h"

namespace quarn::cmd {
namespace {

// Values a YAML reader would misread, or refuse, without quotes.
const std::vector<std::string> kNeedQuotes = {"Python: A Guide #1",
                                              "key: value",
                                              "a #comment",
                                              "ends with:",
                                              "",
                                              " leading",
                                              "trailing ",
                                              "\ttab",
                                              "tabs\tinside",
                                              "line one\nline two",
                                              "cr\rhere",
                                              "bell\x07",
                                              "del\x7f",
                                              "nel\xc2\x85",
                                              "sep\xe2\x80\xa8",
                                              "bom\xef\xbb\xbf",
                                              "- item",
                                              "-",
                                              "? key",
                                              "?",
                                              ":",
                                              ": x",
                                              "[list]",
                                              "]",
                                              "{map}",
                                              "}",
                                              ",comma",
                                              "#hash",
                                              "&anchor",
                                              "*alias",
                                              "!tag",
                                              "|literal",
                                              ">folded",
                                              "'single'",
                                              "\"double\"",
                                              "%directive",
                                              "@at",
                                              "`tick`",
                                              "yes",
                                              "No",
                                              "TRUE",
                                              "False",
                                              "false",
                                              "off",
                                              "On",
                                              "y",
                                              "N",
                                              "null",
                                              "Null",
                                              "~",
                                              "42",
                                              "-7",
                                              "+3",
                                              "0x1F",
                                              "0o17",
                                              "0b101",
                                              "017",
                                              "1_000",
                                              "3.14",
                                              ".5",
                                              "1e3",
                                              "-2.5E-3",
                                              "1.",
                                              ".inf",
                                              "-.Inf",
                                              ".NaN",
                                              "1:30",
                                              "190:20:30",
                                              "2024-01-15",
                                              "2001-12-14t21:59:43.10-05:00",
                                              "2001-12-14 21:59:43.10 -5",
                                              "<<",
                                              "=",
                                              "back\\slash \"and\" quote: mix"};

// Values that read back as the same string as they stand.
const std::vector<std::string> kStayPlain = {"Coffee notes",
                                             "https://example.com/a?b=c&d=e#frag",
                                             "http://127.0.0.1:8080/p",
                                             "10 ways to brew",
                                             "C# in depth",
                                             "a:b",
                                             "what? why!",
                                             "-dash-led",
                                             "?odd",
                                             ":colon-led",
                                             "v1.2.3",
                                             "1.2.3",
                                             "2024-13",
                                             "ratio 3:2",
                                             "Ünïcödé — dash",
                                             "50% off",
                                             "a, b, c",
                                             "it's",
                                             "say \"hi\"",
                                             "nullable",
                                             "yesterday",
                                             "0x",
                                             "e5",
                                             "..."};

// Near pairs in the tables mark the boundary. "- item" is quoted and "-dash-led" is not, since a
// leading dash matters only alone or before a blank. "3.14" is quoted and "1.2.3" is not, since a
// second point makes it no number. "0x1F" is quoted and "0x" is not, since no digit follows.
TEST(YAMLValue, QuotesExactlyWhenNeeded) {
  for (const auto& v : kNeedQuotes) {
    std::string out = yamlValue(v);
    // The size is tested first: front() and back() need a non-empty string, and a single quote
    // character would otherwise count as both ends. The empty value gives exactly two characters.
    EXPECT_TRUE(out.size() >= 2 && out.front() == '"' && out.back() == '"') << v << " -> " << out;
    // A raw line break would split the value over two lines of front matter, so it has to appear
    // as a backslash and an n.
    EXPECT_EQ(out.find('\n'), std::string::npos) << v;
  }
  for (const auto& v : kStayPlain) EXPECT_EQ(yamlValue(v), v);
  // Quoted for its ": " and its " #"; nothing inside needs an escape, so only the outer quotes are
  // added.
  EXPECT_EQ(yamlValue("Python: A Guide #1"), "\"Python: A Guide #1\"");
  // The backslash and both inner quotes gain a backslash, the line break and the tab take their
  // short escapes, and the control byte 1, which has none in doubleQuoted, becomes \x01.
  EXPECT_EQ(yamlValue("a\\b \"c\"\n\t\x01"), "\"a\\\\b \\\"c\\\"\\n\\t\\x01\"");
  EXPECT_EQ(yamlValue("\xe2\x80\xa8\xc2\x85\xef\xbb\xbf"), "\"\\L\\N\\uFEFF\"");
}

// Every value, quoted or plain, loads back as the same string in a real
// YAML reader (when python3 with its yaml module is at hand).
TEST(YAMLValue, ReadsBackUnchangedInAYAMLReader) {
  // Values are fetched by key, k0, k1 and so on, so the JSON list has the order of the values
  // below. A value loaded as a date makes json.dumps fail, and with it the run.
  const char* script =
      "import sys, json, yaml\n"
      "doc = yaml.safe_load(sys.stdin.read())\n"
      "sys.stdout.write(json.dumps([doc['k%d' % i] for i in range(len(doc))]))\n";
  // The quoted samples come first, so an index in a failure message below kNeedQuotes.size()
  // points into that table, and a higher one into kStayPlain after subtracting that size.
  std::vector<std::string> values = kNeedQuotes;
  values.insert(values.end(), kStayPlain.begin(), kStayPlain.end());
  std::string doc;
  // The k keeps each key a string, where a bare 0 would load as an integer. One bad value can make
  // the whole document unreadable, so a failed run below prints all of it.
  for (size_t i = 0; i < values.size(); ++i)
    doc += "k" + std::to_string(i) + ": " + yamlValue(values[i]) + "\n";

  // The import is tried alone first: a missing interpreter or module skips the test, while an
  // error in the real run counts as a failure.
  lib::base::Command probe{.argv = {"python3", "-c", "import yaml"}};
  if (!lib::base::RunCommand(lib::base::Background(), probe).Ok())
    GTEST_SKIP() << "python3 with the yaml module is not available";
  lib::base::Command cmd{.argv = {"python3", "-c", script}};
  cmd.stdin_data = doc;
  auto run = lib::base::RunCommand(lib::base::Background(), cmd);
  ASSERT_TRUE(run.Ok()) << run.error.Message() << "\n" << run.err_out.data << "\n" << doc;
  std::vector<std::string> loaded;
  // Unmarshal returns an Error, which is false on success.
  ASSERT_FALSE(lib::json::Unmarshal(run.out.data, loaded)) << run.out.data;
  // Has to stop the test on a mismatch, because the loop below uses the indexes of values on
  // loaded.
  ASSERT_EQ(loaded.size(), values.size());
  // Compared with the raw sample, not with yamlValue's text, so quotes and escapes must be gone
  // again: 017 has to return as those three characters, not as a number.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(loaded[i], values[i]) << "k" << i;
}

}  // namespace
}  // namespace quarn::cmd
