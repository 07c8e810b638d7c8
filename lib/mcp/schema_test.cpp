/*
 * Checks schemas derived from record field tables, and the two ways of checking a value against
 * one. Small records, registered through JsonRecord overloads, feed SchemaFor and InputSchema; the
 * full schema text is compared, so property order counts as much as content. Validation cases then
 * run twice, through Validate on a parsed value and through a WriteValidator observing a Writer,
 * and both runs must give the same message. A last test drives the Writer by hand to reach states
 * a parsed value cannot have, such as an unfinished object or a second value.
 */
#include "lib/mcp/schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarn::lib::mcp {
namespace {

// Nested as list items in Everything. `count` may be omitted, so `id` alone is required: an item
// `{}` fails with missing properties ["id"].
struct Inner {
  std::string id;
  int64_t count = 0;
};
// The unnamed pointer serves to select the overload by type and is never read. The table is a
// function-local static, built on the first call, and callers share it by reference.
const json::Record<Inner>& JsonRecord(const Inner*) {
  static const json::Record<Inner> r("mcp.Inner",
                                     {
                                         json::Field("id", &Inner::id),
                                         json::Field("count", &Inner::count, json::kOmitEmpty),
                                     });
  return r;
}

// Embedded in Everything, so `url` appears among the outer properties and no "base" property
// exists.
struct Base {
  std::string url;
  std::string title;
};
const json::Record<Base>& JsonRecord(const Base*) {
  static const json::Record<Base> r("mcp.Base",
                                    {
                                        json::Field("url", &Base::url),
                                        json::Field("title", &Base::title, json::kOmitEmpty),
                                    });
  return r;
}

// One of every shape the tools use.
struct Everything {
  std::string query;
  int64_t limit = 0;
  bool flag = false;
  double score = 0;
  // An optional scalar becomes a two-type list, ["null","integer"], so an explicit null passes as
  // well as leaving the member out.
  std::optional<int64_t> maybe;
  std::vector<std::string> list;
  // The optional adds nothing to the schema of a plain list, which already admits null. Without
  // kOmitEmpty the member is still required: null satisfies it, absence does not.
  std::optional<std::vector<std::string>> nullable;
  std::map<std::string, std::string> errors;
  std::vector<Inner> inners;
  Base base;
  std::string title;  // hides base.title
};
// Field order here fixes the order of properties and of `required` in the expected text. The outer
// `title` lacks kOmitEmpty while the embedded one has it, so "title" in `required` shows that the
// outer field won.
const json::Record<Everything>& JsonRecord(const Everything*) {
  static const json::Record<Everything> r(
      "mcp.Everything",
      {
          json::Field("query", &Everything::query, 0, "what to look for"),
          json::Field("limit", &Everything::limit, json::kOmitEmpty, "max results"),
          json::Field("flag", &Everything::flag, json::kOmitEmpty),
          json::Field("score", &Everything::score, json::kOmitEmpty),
          json::Field("maybe", &Everything::maybe, json::kOmitEmpty),
          json::Field("list", &Everything::list, json::kOmitEmpty),
          json::Field("nullable", &Everything::nullable),
          json::Field("errors", &Everything::errors, json::kOmitEmpty),
          json::Field("inners", &Everything::inners, json::kOmitEmpty),
          json::Embed(&Everything::base),
          json::Field("title", &Everything::title),
      });
  return r;
}

struct AllOptional {
  std::string a;
};
const json::Record<AllOptional>& JsonRecord(const AllOptional*) {
  static const json::Record<AllOptional> r("mcp.AllOptional",
                                           {json::Field("a", &AllOptional::a, json::kOmitEmpty)});
  return r;
}

// Contains itself through the items of `kids`. Nested records are inlined, so expanding it would
// never end.
struct Node {
  std::string name;
  std::vector<Node> kids;
};
const json::Record<Node>& JsonRecord(const Node*) {
  static const json::Record<Node> r("mcp.Node", {
                                                    json::Field("name", &Node::name),
                                                    json::Field("kids", &Node::kids),
                                                });
  return r;
}

// Folds success and failure into one string, so a schema that cannot be generated shows its error
// message in the failed comparison.
std::string SchemaText(const base::Result<json::Value>& s) {
  return s ? s->Compact(false) : s.error().Message();
}

TEST(SchemaTest, DerivesEveryShapeFromTheFieldTable) {
  EXPECT_EQ(SchemaText(SchemaFor<Everything>()),
            R"({"type":"object","properties":{)"
            R"("query":{"type":"string","description":"what to look for"},)"
            R"("limit":{"type":"integer","description":"max results"},)"
            R"("flag":{"type":"boolean"},)"
            R"("score":{"type":"number"},)"
            R"("maybe":{"type":["null","integer"]},)"
            R"("list":{"type":["null","array"],"items":{"type":"string"}},)"
            R"("nullable":{"type":["null","array"],"items":{"type":"string"}},)"
            R"("errors":{"type":"object","additionalProperties":{"type":"string"}},)"
            R"("inners":{"type":["null","array"],"items":{"type":"object","properties":{)"
            R"("id":{"type":"string"},"count":{"type":"integer"}},"required":["id"],)"
            R"("additionalProperties":false}},)"
            R"("url":{"type":"string"},)"
            R"("title":{"type":"string"}},)"
            R"("required":["query","nullable","url","title"],"additionalProperties":false})");
}

// The `required` key must be absent altogether, not present as an empty list.
TEST(SchemaTest, NoRequiredListWhenEverythingIsOptional) {
  EXPECT_EQ(
      SchemaText(SchemaFor<AllOptional>()),
      R"({"type":"object","properties":{"a":{"type":"string"}},"additionalProperties":false})");
}

TEST(SchemaTest, SelfContainingRecordFails) {
  auto s = SchemaFor<Node>();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "cycle detected for type mcp.Node");
}

TEST(SchemaTest, InputSchemaReplacesDescriptions) {
  // Covers both cases of an override: `query` already has a description that gets replaced, `flag`
  // has none and gains one.
  auto s = InputSchema<Everything>({{"query", "new text"}, {"flag", "a flag"}});
  ASSERT_TRUE(s) << s.error().Message();
  const json::Value* props = s->FindExact("properties");
  EXPECT_EQ(props->FindExact("query")->Compact(), R"({"type":"string","description":"new text"})");
  EXPECT_EQ(props->FindExact("flag")->Compact(), R"({"type":"boolean","description":"a flag"})");

  auto bad = InputSchema<Everything>({{"nope", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), R"(schema for mcp.Everything: no property "nope" to describe)");
  // With no overrides the failure can come from generation alone. The record is named twice
  // because InputSchema puts its own prefix before the cycle message.
  auto cyc = InputSchema<Node>({});
  ASSERT_FALSE(cyc);
  EXPECT_EQ(cyc.error().Message(), "schema for mcp.Node: cycle detected for type mcp.Node");
}

TEST(SchemaTest, Validate) {
  auto schema = SchemaFor<Everything>();
  ASSERT_TRUE(schema);
  // The four required members with conforming values. Cases append to it, so a failure comes from
  // the appended part.
  const std::string ok = R"("query":"q","nullable":null,"url":"u","title":"t")";
  struct Case {
    std::string instance;
    std::string want;  // empty: valid
  };
  // Names match by exact case, so "Query" is unexpected although `query` exists. Unexpected names
  // are listed sorted and once each: zz, Query, zz gives ["Query" "zz"]. Missing names follow
  // field order instead: query, nullable, title.
  const Case cases[] = {
      {"{" + ok + "}", ""},
      {"{" + ok + R"(,"limit":5,"score":1,"maybe":null,"list":null,"errors":{}})", ""},
      // An integral number is an integer in any spelling; a number accepts integers.
      {"{" + ok + R"(,"limit":5.0,"maybe":1e2,"score":7})", ""},
      {"{" + ok + R"(,"limit":5.5})",
       R"(validating /properties/limit: type: 5.5 has type "number", want "integer")"},
      {"{" + ok + R"(,"limit":"5"})",
       R"(validating /properties/limit: type: 5 has type "string", want "integer")"},
      {"{" + ok + R"(,"maybe":"x"})",
       R"(validating /properties/maybe: type: x has type "string", want one of "null, integer")"},
      {"{" + ok + R"(,"list":["a",3]})",
       R"(validating /properties/list/items: type: 3 has type "integer", want "string")"},
      {"{" + ok + R"(,"errors":{"a":"b","c":1}})",
       R"(validating /properties/errors/additionalProperties: type: 1 has type "integer", want "string")"},
      {"{" + ok + R"(,"inners":[{"id":"x","extra":1}]})",
       R"(validating /properties/inners/items: unexpected additional properties ["extra"])"},
      {"{" + ok + R"(,"inners":[{}]})",
       R"(validating /properties/inners/items: required: missing properties: ["id"])"},
      {R"({"url":"u"})",
       R"(validating root: required: missing properties: ["query" "nullable" "title"])"},
      {"{" + ok + R"(,"zz":1,"Query":2,"zz":3})",
       R"(validating root: unexpected additional properties ["Query" "zz"])"},
      {"[]", R"(validating root: type: [] has type "array", want "object")"},
      {"null", R"(validating root: type: null has type "null", want "object")"},
  };
  for (const Case& c : cases) {
    auto inst = json::Parse(c.instance);
    ASSERT_TRUE(inst) << c.instance;
    base::Error e = Validate(*schema, *inst);
    EXPECT_EQ(e ? e.Message() : "", c.want) << c.instance;
    // Checked as it is written, the same value fails in the same words.
    json::Writer w(false);
    // Holds the schema by reference and must be attached before the first write, since it sees
    // parts as they are written and cannot look back.
    WriteValidator check(*schema);
    w.SetObserver(&check);
    w.Write(*inst);
    base::Error we = check.Err();
    EXPECT_EQ(we ? we.Message() : "", c.want) << "written: " << c.instance;
  }
}

TEST(SchemaTest, WriteValidatorNeedsOneWholeValue) {
  // Has neither `required` nor `additionalProperties`, so `{}` conforms. The case that writes two
  // empty objects can therefore fail on their number alone.
  auto schema = json::Parse(R"({"type":"object","properties":{"a":{"type":"integer"}}})");
  ASSERT_TRUE(schema);
  // Expected both when nothing is written and when an object is left open after a key.
  const std::string none = "validating root: no whole value written";
  struct Case {
    // Receives a writer whose observer is already attached, and may leave it in the middle of a
    // value.
    std::function<void(json::Writer&)> write;
    std::string want;
  } cases[] = {
      {[](json::Writer&) {}, none},
      {[](json::Writer& w) { w.BeginObject().Key("a"); }, none},
      {[](json::Writer& w) { w.BeginObject().EndObject().BeginObject().EndObject(); },
       "validating root: more than one value written"},
      // Pre-encoded text is read as it is handed over.
      {[](json::Writer& w) { w.BeginObject().Key("a").Raw("1.5").EndObject(); },
       R"(validating /properties/a: type: 1.5 has type "number", want "integer")"},
      {[](json::Writer& w) { w.Raw(R"({"a":2})"); }, ""},
  };
  for (const Case& c : cases) {
    json::Writer w;
    WriteValidator check(*schema);
    w.SetObserver(&check);
    c.write(w);
    base::Error e = check.Err();
    // Cases carry no name, so the text written so far identifies the one that failed.
    EXPECT_EQ(e ? e.Message() : "", c.want) << w.str();
  }
}

}  // namespace
}  // namespace quarn::lib::mcp
