/*
 * Checks the hole filling, the option spellings and the consistency of the operation records. One
 * helper lists each operation with its parameters and one map supplies a value for each named
 * hole, so a single loop can check the records of all six tools. The last test ties the command
 * list, the tool list and the lookup by name together.
 */
#include "ops/ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

namespace quarn::ops {
namespace {

using Params = std::vector<std::reference_wrapper<const Param>>;

// Every operation with options and its parameters.
std::vector<std::pair<const Operation*, Params>> allParams() {
  // The lists below are written by hand: a parameter added to a record is checked only once it is
  // added here too. The references stay valid because the records have static storage.
  const auto& s = kSearch;
  const auto& c = kCode;
  const auto& d = kDocs;
  const auto& p = kScrape;
  const auto& w = kCrawl;
  const auto& t = kTag;
  return {
      {&s.op,
       {s.query, s.backend, s.multi, s.random, s.limit, s.tag, s.minimal, s.searxng_url, s.scrape,
        s.trim, s.max_chars, s.cookie_file, s.user_agent}},
      {&c.op, {c.query, c.backend, c.lang, c.repo, c.regexp, c.limit, c.tag, c.minimal}},
      {&d.op, {d.query, d.backend, d.library, d.tokens, d.resolve, d.limit, d.tag, d.minimal}},
      {&p.op,
       {p.url, p.urls, p.raw, p.no_cache, p.max_chars, p.trim, p.selector, p.no_llms_txt,
        p.concurrency, p.force_browser, p.tag, p.cookie_file, p.user_agent}},
      {&w.op,
       {w.url, w.depth, w.concurrency, w.sitemap, w.max_pages, w.allow, w.deny, w.max_chars,
        w.no_cache, w.background, w.tag, w.cookie_file, w.user_agent}},
      {&t.op, {t.operation, t.tag, t.limit, t.minimal, t.urls}},
  };
}

// The holes the front ends fill, with stand-in values.
const Holes kHoles = {
    {"label", "L"},
    {"names", "N"},
    {"backends", "B"},
    {"providers", "P"},
    {"library_providers", "LP"},
    {"library_backends", "LB"},
    {"columns", "C"},
    {"limit", "1"},
    {"max_pages", "2"},
    {"max_pages_cap", "3"},
};

TEST(Ops, FillsHoles) {
  // The two bounds differ so that a text filled with the wrong front end's bound shows up: 256
  // belongs to the flag, 16 to the argument.
  const Param p{.def = 7,
                .flag_max = 256,
                .arg_max = 16,
                .flag_doc = "a {default} b {max} {name}",
                .arg_doc = "({max}) {unknown} {"};
  EXPECT_EQ(FlagDoc(p, {{"name", "x"}}), "a 7 b 256 x");
  // Covers both leftovers: a closed hole with no value and a brace that is never closed.
  EXPECT_EQ(ArgDoc(p), "(16) {unknown} {");
  // Without a parameter even {default} is an ordinary name, and holes has no entry for it.
  EXPECT_EQ(Fill("{default} {names}", {{"names", "n"}}), "{default} n");
  EXPECT_EQ(Fill("", {}), "");
}

TEST(Ops, SpellingsOfOptions) {
  // This option is spelled differently on each front end, so mixing up the two fields would fail
  // here.
  EXPECT_EQ(Flag(kScrape.selector), "--select");
  EXPECT_EQ(Arg(kScrape.selector), "selector");
  EXPECT_EQ(Short(kSearch.backend), "-b");
  EXPECT_EQ(Flag(kCode.regexp), "--regex");
  EXPECT_EQ(Arg(kCode.regexp), "regexp");
}

// Every text fills completely, and no two options of one operation share
// a spelling on a front end.
TEST(Ops, EveryRecordIsWhole) {
  for (const auto& [op, params] : allParams()) {
    SCOPED_TRACE(std::string(op->name));
    // Fresh sets for each operation, since names such as "tag" and "limit" recur across
    // operations.
    std::set<std::string_view> flags, args;
    std::set<char> shorts;
    for (const Param& p : params) {
      EXPECT_FALSE(p.flag.empty() && p.arg.empty()) << "an option on neither front end";
      if (!p.flag.empty()) {
        EXPECT_TRUE(flags.insert(p.flag).second) << p.flag;
        EXPECT_FALSE(p.flag_doc.empty()) << p.flag;
        // An unknown hole keeps its braces and no value in kHoles contains one, so a remaining '{'
        // means a hole without a value.
        EXPECT_EQ(FlagDoc(p, kHoles).find('{'), std::string::npos) << p.flag_doc;
      }
      if (p.shorthand) {
        EXPECT_TRUE(shorts.insert(p.shorthand).second) << p.flag;
      }
      if (!p.arg.empty()) {
        EXPECT_TRUE(args.insert(p.arg).second) << p.arg;
        EXPECT_FALSE(p.arg_doc.empty()) << p.arg;
        EXPECT_EQ(ArgDoc(p, kHoles).find('{'), std::string::npos) << p.arg_doc;
      }
    }
    // These texts belong to no parameter, so a {default} or {max} in them would stay unfilled and
    // fail.
    EXPECT_EQ(Fill(op->tool_words, kHoles).find('{'), std::string::npos);
    EXPECT_EQ(Fill(op->tool_description, kHoles).find('{'), std::string::npos);
  }
}

TEST(Ops, ListsAgree) {
  std::set<std::string_view> names;
  for (const Operation* op : Operations()) {
    // Names must be unique because the lookup returns the first match.
    EXPECT_TRUE(names.insert(op->name).second) << op->name;
    EXPECT_TRUE(op->use.starts_with(op->name)) << op->use;
    EXPECT_FALSE(op->summary.empty()) << op->name;
    // Compares addresses: the lookup must return the listed record itself, not an equal copy.
    EXPECT_EQ(Find(op->name), op);
  }
  EXPECT_EQ(Find("nope"), nullptr);
  EXPECT_EQ(ToolNames(),
            (std::vector<std::string>{"search", "code", "docs", "scrape", "crawl", "tag"}));
  for (const std::string& t : ToolNames()) {
    const Operation* op = Find(t);
    // Stops the test here on null, before the lines below dereference it.
    ASSERT_NE(op, nullptr) << t;
    EXPECT_FALSE(op->tool_words.empty()) << t;
    EXPECT_TRUE(op->tool_guidance.starts_with(t)) << t;
  }
}

}  // namespace
}  // namespace quarn::ops
