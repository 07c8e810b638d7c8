/*
 * Checks Config's JSON form, the behaviour of Setting rows and the ordered field helpers, mostly
 * by comparing exact texts and stored values. Local helpers build a provider schema, fill core
 * members, and turn a record into text and a text into its list of keys. The tables for reading,
 * read errors and Set take a new Config for each case, so one case can't lean on values another
 * stored. The full key order is compared with a golden file in the source tree, which has to
 * change together with the keys or their places. A small local record, View, shows that field
 * listing also works for types other than Config.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <type_traits>
#include <variant>

#include "settings/core.h"

namespace quarn::settings {
namespace {

namespace json = lib::json;
using Strs = std::vector<std::string>;

// Forms the plural by adding an s, so brave_api_key gets brave_api_keys; KeyPool itself derives
// nothing and takes both names.
Setting Pool(std::string key) {
  return KeyPool(key, key + "s");
}

Setting Plain(std::string key) {
  return Scalar(std::move(key));
}

// Rows shaped like the registries', at their keys' places.
std::vector<Setting> Schema() {
  // The one row here with a default and the always flag. The null case in ReadWithSchema rests on
  // the default, and WhatIsWritten rests on the flag to see an empty text written.
  Setting searxng = Plain("searxng_url");
  searxng.always = true;
  searxng.default_value = "http://127.0.0.1:8888";
  Setting github = Plain("github_token");
  // Has no resolve hook: reading and writing JSON never look at the token or secret flag, so the
  // row acts as a plain text there.
  github.secret = github.token = true;
  // For writing, the sequence of this list only matters between rows of equal file_order, since
  // MarshalFields sorts the rest by place.
  return {searxng,
          Pool("brave_api_key"),
          Pool("exa_api_key"),
          Pool("firecrawl_api_key"),
          Plain("firecrawl_url"),
          Pool("keenable_api_key"),
          Pool("tavily_api_key"),
          Pool("serpbase_api_key"),
          Pool("youcom_api_key"),
          Plain("context7_api_key"),
          Plain("sourcegraph_url"),
          github,
          Pool("tinyfish_api_key"),
          Pool("parallel_api_key"),
          Plain("degoog_url"),
          Pool("serply_api_key")};
}

// Gives a core member a non-empty value of its kind.
void FillCore(const Setting& row, Config& c) {
  std::visit(
      [&](auto member) {
        auto& v = c.*member;
        using V = std::decay_t<decltype(v)>;
        // The branches follow the alternatives of CoreMember, and the last one takes the header
        // map. A new kind of member needs its own branch, or it falls into that last one and most
        // likely won't compile.
        if constexpr (std::is_same_v<V, std::string>) {
          // The key is part of the text, so two text members swapped in a table would show up as a
          // difference.
          v = std::string(row.key) + "-v";
        } else if constexpr (std::is_same_v<V, int64_t>) {
          v = 1;
        } else if constexpr (std::is_same_v<V, DurationValue>) {
          v = DurationValue::Read("1m");
        } else if constexpr (std::is_same_v<V, Strs>) {
          v = {"v"};
        } else if constexpr (std::is_same_v<V, std::vector<urlrewrite::Rule>>) {
          v = {{"a", "b"}};
        } else {
          v = {{"https://a.test", {{"X-K", "v"}}}};
        }
      },
      row.core->member);
}

// Members come in document order, so the result shows the order of writing and not just which keys
// are there. A text that fails to parse is recorded as a failure and gives an empty list.
std::vector<std::string> KeysOf(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  std::vector<std::string> keys;
  if (v) {
    for (const auto& m : v->Members()) keys.push_back(m.key);
  }
  return keys;
}

std::string Marshal(const Config& c) {
  auto text = c.MarshalJSON();
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns one. The error message is only evaluated when the check fails.
  EXPECT_TRUE(text.has_value()) << text.error().Message();
  return text ? *text : "";
}

TEST(ConfigJSON, EveryKeyInFileOrder) {
  Config c = Defaults().WithSettings(Schema());
  for (const auto& row : CoreSettings()) {
    // Defaults are kept and only empty members are filled, because an empty value would be omitted
    // from the text unless its row is always written.
    if (CoreEmpty(row, c)) FillCore(row, c);
  }
  for (const auto& s : c.Schema()) {
    // Both halves of a pool get a value for the same reason: an empty text or list of a provider
    // row is left out.
    c.SetProvider(s.key, s.key + "-v");
    if (!s.plural.empty()) c.SetProvider(s.plural, Strs{"p"});
  }
  // Every key of the golden file, one per line, in file order.
  Strs want;
  std::ifstream golden(QUARN_SOURCE_DIR "/settings/testdata/config_keys.txt");
  for (std::string line; std::getline(golden, line);) {
    if (!line.empty()) want.push_back(line);
  }
  // A file that can't be opened simply yields no lines, so this stops the test with a clear
  // message before the comparison.
  ASSERT_FALSE(want.empty()) << "no golden key list";
  std::string text = Marshal(c);
  EXPECT_EQ(KeysOf(text), want);

  // Read back into a record with the same schema. Without one, the provider keys would take the
  // other reading path, which remembers document order.
  Config back = Defaults().WithSettings(Schema());
  ASSERT_FALSE(back.UnmarshalJSON(text)) << text;
  EXPECT_EQ(back, c);
  EXPECT_EQ(Marshal(back), text);
}

// Covers both ways of writing: with a schema, where rows decide what appears, and without one,
// where the defaults are written in core order.
TEST(ConfigJSON, WhatIsWritten) {
  Config empty = Defaults().WithSettings(Schema());
  // Empties the fixed keys that have defaults. Four of them are written even so, as the expected
  // text shows, while code_backend and docs_backend disappear.
  empty.backend = "";
  empty.limit = 0;
  empty.cache_ttl = {};
  empty.code_backend = "";
  empty.docs_backend = "";
  empty.external_pdf_to_md_converter_timeout_sec = 0;
  empty.SetProvider("searxng_url", std::string(""));
  empty.SetProvider("brave_api_key", std::string(""));
  empty.SetProvider("brave_api_keys", Strs{});
  // The list is set without its single key, which shows that the two halves of a pool are left out
  // independently.
  empty.SetProvider("exa_api_keys", Strs{"k"});
  empty.SetProvider("unknown_key", std::string("dropped"));
  // The row is a text row, so the list reads as "" there, and without the always flag an empty
  // text is not written.
  empty.SetProvider("firecrawl_url", Strs{"a list under a text key reads as empty"});
  EXPECT_EQ(Marshal(empty),
            R"({"backend":"","searxng_url":"","exa_api_keys":["k"],"limit":0,"cache_ttl":"",)"
            R"("external_pdf_to_md_converter_timeout_sec":0})");

  Config c = Defaults();
  c.user_agent = "<a&b>";
  // Given out of order on purpose: the expected text has origins and header names sorted, and
  // keeps an origin without headers as an empty object.
  c.http_headers = {{"https://b.test", {{"Z", "1"}, {"A", "2"}}}, {"https://a.test", {}}};
  EXPECT_EQ(Marshal(c),
            R"({"backend":"auto","limit":5,"cache_ttl":"72h","code_backend":"grepapp",)"
            R"("docs_backend":"context7","user_agent":"\u003ca\u0026b\u003e",)"
            R"("external_pdf_to_md_converter_timeout_sec":300,)"
            R"("http_headers":{"https://a.test":{},"https://b.test":{"A":"2","Z":"1"}}})");
}

TEST(ConfigJSON, WithSettingsFillsOnlyAbsentKeys) {
  Config c = Defaults();
  // An empty text is stored explicitly, so the key is present and the default of row a must not
  // replace it.
  c.SetProvider("degoog_url", std::string(""));
  Setting a = Scalar("degoog_url");
  a.default_value = "http://d";
  Setting b = Scalar("searxng_url");
  b.default_value = "http://s";
  // No default_value, so WithSettings must not create an entry for it, not even an empty one.
  Setting none = Scalar("sourcegraph_url");
  Config s = c.WithSettings({a, b, none});
  EXPECT_EQ(s.String("degoog_url"), "");
  EXPECT_EQ(s.String("searxng_url"), "http://s");
  EXPECT_EQ(s.provider_settings.Find("sourcegraph_url"), nullptr);
  EXPECT_EQ(c.String("searxng_url"), "");  // the original is untouched
  EXPECT_FALSE(c.HasSchema());
  EXPECT_EQ(s.Schema().size(), 3u);
}

// In the first case both keys match only by folding, and "B" is byte 0x42 while "b" is 0x62, so
// Brave_Api_Key comes first in the map and "upper" wins although it isn't the last in the
// document.
TEST(ConfigJSON, ReadWithSchema) {
  struct Case {
    const char* name;
    std::string doc;
    std::string key;
    std::optional<ProviderValue> want;  // nullopt: absent
  } cases[] = {
      {"case-folded key, byte-smallest wins",
       R"({"Brave_Api_Key":"upper","brave_API_key":"lower"})", "brave_api_key",
       std::string("upper")},
      {"exact key beats folded ones", R"({"BRAVE_API_KEY":"x","brave_api_key":"exact"})",
       "brave_api_key", std::string("exact")},
      {"last duplicate wins", R"({"brave_api_key":"a","brave_api_key":"b"})", "brave_api_key",
       std::string("b")},
      {"null keeps the schema default", R"({"searxng_url":null})", "searxng_url",
       std::string("http://127.0.0.1:8888")},
      {"null list stores an empty list", R"({"brave_api_keys":null})", "brave_api_keys", Strs{}},
      {"list stored unchanged", R"({"brave_api_keys":[" a ","a"]})", "brave_api_keys",
       Strs{" a ", "a"}},
      {"unknown keys are not kept", R"({"mystery":"x"})", "mystery", std::nullopt},
  };
  for (const auto& c : cases) {
    Config cfg = Defaults().WithSettings(Schema());
    ASSERT_FALSE(cfg.UnmarshalJSON(c.doc)) << c.name;
    // Find is used because it tells a missing entry from one that holds an empty text or list,
    // which String and Strings would not show.
    const ProviderValue* got = cfg.provider_settings.Find(c.key);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(ConfigJSON, FixedKeys) {
  Config c = Defaults().WithSettings(Schema());
  c.spa_markers = {"old"};
  c.user_agent = "kept";
  // LIMIT and limit both reach the same member, so the later 9 replaces 7. Null empties the list
  // spa_markers but leaves the text user_agent alone. The capital in "Match" shows that names
  // inside a rewrite rule are folded too.
  ASSERT_FALSE(c.UnmarshalJSON(R"({"LIMIT":7,"limit":9,"spa_markers":null,"user_agent":null,)"
                               R"("url_rewrites":[{"Match":"^http:","replace":"https:"}]})"));
  EXPECT_EQ(c.limit, 9);
  EXPECT_TRUE(c.spa_markers.empty());
  EXPECT_EQ(c.user_agent, "kept");
  ASSERT_EQ(c.url_rewrites.size(), 1u);
  EXPECT_EQ(c.url_rewrites[0], (urlrewrite::Rule{"^http:", "https:"}));

  Config n = Defaults();
  // A document of plain null is accepted like an object without members, and no default is lost.
  EXPECT_FALSE(n.UnmarshalJSON("null"));
  EXPECT_EQ(n, Defaults());
}

// The expected field is the path within the document. For a wrong list element it is still just
// the key, because no index is added. The case without a schema expects the type string, since a
// value that does not begin with a bracket is read as a text.
TEST(ConfigJSON, ReadErrors) {
  struct Case {
    const char* name;
    std::string doc;
    bool schema;
    std::string value, type, field;  // an UnmarshalTypeError; empty value: another error
    std::string message;
  } cases[] = {
      {"provider key given a number", R"({"brave_api_key":5})", true, "number", "string",
       "brave_api_key", ""},
      {"list element of the wrong kind", R"({"brave_api_keys":[1]})", true, "number", "string",
       "brave_api_keys", ""},
      {"list given a text", R"({"brave_api_keys":"k"})", true, "string", "[]string",
       "brave_api_keys", ""},
      {"no schema: a number is neither text nor list", R"({"extra":true})", false, "bool", "string",
       "extra", ""},
      {"fixed key", R"({"limit":"ten"})", true, "string", "int64", "limit", ""},
      {"fixed key, not a whole number", R"({"limit":1.5})", true, "number 1.5", "int64", "limit",
       ""},
      {"not an object", R"([1])", true, "array", "map[string]json.RawMessage", "", ""},
      {"syntax", R"({"backend":)", true, "", "", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Config cfg = c.schema ? Defaults().WithSettings(Schema()) : Defaults();
    Error err = cfg.UnmarshalJSON(c.doc);
    ASSERT_TRUE(err) << c.name;
    // A syntax error comes from the parser, before any type is known, so only its message can be
    // compared.
    if (c.value.empty()) {
      EXPECT_EQ(err.Message(), c.message) << c.name;
      continue;
    }
    const auto* te = lib::base::As<json::UnmarshalTypeError>(err);
    ASSERT_NE(te, nullptr) << c.name << ": " << err.Message();
    EXPECT_EQ(te->value, c.value) << c.name;
    EXPECT_EQ(te->type.name, c.type) << c.name;
    EXPECT_EQ(te->field, c.field) << c.name;
  }

  // A failed document changes nothing.
  Config cfg = Defaults();
  // Refused by the check of the document's kind, which comes before any key is read into the
  // record.
  EXPECT_TRUE(cfg.UnmarshalJSON("[]"));
  EXPECT_EQ(cfg, Defaults());
}

TEST(ConfigJSON, WithoutSchemaRoundTrip) {
  Config c = Defaults();
  // The five keys take positions 0 to 4, so limit is written before backend, against their core
  // order. The empty list must survive as well: without a schema provider values are written even
  // when empty.
  ASSERT_FALSE(
      c.UnmarshalJSON(R"({"limit":3,"backend":"b","extra_key":"x","pool":[" a "],"empty":[]})"));
  EXPECT_EQ(c.limit, 3);
  EXPECT_EQ(c.Strings("pool"), (Strs{" a "}));  // kept as written
  std::string text = Marshal(c);
  EXPECT_EQ(KeysOf(text),
            (Strs{"limit", "backend", "extra_key", "pool", "empty", "cache_ttl", "code_backend",
                  "docs_backend", "external_pdf_to_md_converter_timeout_sec"}));
  Config back = Defaults();
  // The text now names nine keys, so the second reading remembers a place for the defaults too,
  // and writing again must give the same text.
  ASSERT_FALSE(back.UnmarshalJSON(text));
  EXPECT_EQ(back, c);
  EXPECT_EQ(Marshal(back), text);

  // Repeated keys take their later place.
  Config r = Defaults();
  // The repeated key takes its value from the last occurrence as well as its place, so a ends with
  // "3" behind b.
  ASSERT_FALSE(r.UnmarshalJSON(R"({"a":"1","b":"2","a":"3"})"));
  EXPECT_EQ(r.ProviderOrder().at("a"), 2);
  EXPECT_EQ(r.ProviderOrder().at("b"), 1);
  EXPECT_EQ(r.String("a"), "3");
}

TEST(Setting, Templates) {
  Setting p = KeyPool("brave_api_key", "brave_api_keys");
  EXPECT_TRUE(p.secret && p.gate_doctor);
  EXPECT_FALSE(p.token || p.manual_env || p.always);
  // A listed key takes its places from the lists; another sorts last.
  EXPECT_EQ(p.file_order, 2);
  // The numbers are places in separate lists, which is why display differs from file and
  // environment. Putting a key ahead of this one in places.h shifts the expected number for that
  // list.
  EXPECT_EQ(p.discovery_order, 4);
  EXPECT_EQ(p.env_order, 2);
  Setting unlisted = Scalar("nowhere_url");
  EXPECT_EQ(unlisted.file_order, kDefaultSettingOrder);
  EXPECT_EQ(unlisted.discovery_order, kDefaultSettingOrder);
  EXPECT_EQ(unlisted.env_order, kDefaultSettingOrder);
  Setting s = Scalar("searxng_url");
  EXPECT_TRUE(s.plural.empty());
  EXPECT_FALSE(s.secret || s.gate_doctor || s.resolve || s.display);
}

TEST(Setting, KeysAndConfigured) {
  Setting pool = KeyPool("brave_api_key", "brave_api_keys");
  Setting url = Scalar("searxng_url");
  Config c = Defaults();
  EXPECT_FALSE(pool.Configured(c));
  // The single key leads and is trimmed to "a"; the blank entry is dropped, "b" follows, and the
  // second "a" is a repeat, which leaves a and b.
  c.SetProvider("brave_api_keys", Strs{" ", "b", "a"});
  c.SetProvider("brave_api_key", std::string(" a "));
  EXPECT_EQ(pool.Keys(c), (Strs{"a", "b"}));
  EXPECT_TRUE(pool.Configured(c));
  c.SetProvider("searxng_url", std::string("http://s"));
  // A stored value alone is not enough; the same row counts once the flag is on.
  EXPECT_FALSE(url.Configured(c));  // not gate_doctor
  url.gate_doctor = true;
  EXPECT_TRUE(url.Configured(c));
}

TEST(Setting, Set) {
  Setting pool = KeyPool("brave_api_key", "brave_api_keys");
  // An empty err means success, and handled may be true next to an error: the name was this row's,
  // but the value was refused. The case with Brave_Api_Key is not handled, as names must match
  // exactly.
  struct Case {
    std::string key, value;
    bool handled;
    std::string err;
    std::optional<ProviderValue> stored;
  } cases[] = {
      {"brave_api_key", " raw value ", true, "", std::string(" raw value ")},
      {"brave_api_key", "", true, "", std::string("")},
      {"brave_api_keys", R"([" a ","a",""])", true, "", Strs{" a ", "a", ""}},
      {"brave_api_keys", "[]", true, "", Strs{}},
      {"brave_api_keys", "null", true, "brave_api_keys must be a JSON array of strings, not null",
       std::nullopt},
      {"brave_api_keys", "abc", true,
       "brave_api_keys must be a JSON array of strings: invalid character 'a' looking for "
       "beginning of value",
       std::nullopt},
      {"brave_api_keys", R"("k")", true,
       "brave_api_keys must be a JSON array of strings: value must be an array "
       "of strings, not a string",
       std::nullopt},
      {"Brave_Api_Key", "x", false, "", std::nullopt},
      {"exa_api_key", "x", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    Config cfg = Defaults();
    auto [handled, err] = pool.Set(cfg, c.key, c.value);
    EXPECT_EQ(handled, c.handled) << c.key << " " << c.value;
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.key << " " << c.value;
    const ProviderValue* got = cfg.provider_settings.Find(c.key);
    if (c.stored) {
      ASSERT_NE(got, nullptr) << c.value;
      EXPECT_EQ(*got, *c.stored) << c.value;
    } else {
      // Looks at the whole provider map, so a value stored by mistake under some other key would
      // be caught too.
      EXPECT_TRUE(cfg.provider_settings.empty()) << c.value;
    }
  }
}

TEST(Setting, ApplyEnv) {
  Setting pool = KeyPool("brave_api_key", "brave_api_keys");
  Config c = Defaults();
  // The pieces are "k1", " k2 " and "k1"; after trimming and dropping the repeat, k1 goes under
  // the key and k2 under the plural.
  ASSERT_FALSE(pool.ApplyEnv(c, "k1, k2 ,k1"));
  EXPECT_EQ(c.String("brave_api_key"), "k1");
  EXPECT_EQ(c.Strings("brave_api_keys"), (Strs{"k2"}));

  // Runs on the same record on purpose: k2 from the call before must be gone, replaced by a stored
  // empty list.
  ASSERT_FALSE(pool.ApplyEnv(c, "solo"));
  EXPECT_EQ(c.String("brave_api_key"), "solo");
  const ProviderValue* rest = c.provider_settings.Find("brave_api_keys");
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(*rest, ProviderValue(Strs{}));

  // The copy lets the failed call be checked against the whole record, not only the two keys of
  // the pool.
  Config before = c;
  Error err = pool.ApplyEnv(c, " , ,, ");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "must contain at least one non-blank key");
  EXPECT_EQ(c, before);

  Setting url = Scalar("searxng_url");
  // A row without a plural does not split or trim, so the comma and the outer spaces stay in the
  // value.
  ASSERT_FALSE(url.ApplyEnv(c, " http://s, x "));
  EXPECT_EQ(c.String("searxng_url"), " http://s, x ");
}

TEST(Setting, Discovery) {
  Config c = Defaults();
  // Holds a repeat, so the expected count is 2, the number of merged keys and not of stored
  // entries.
  c.SetProvider("brave_api_keys", Strs{"a", "b", "a"});
  c.SetProvider("context7_api_key", std::string("secret"));
  c.SetProvider("sourcegraph_url", std::string("https://sg.test"));

  Setting token = Scalar("github_token");
  token.token = token.secret = true;
  // Set by hand to a number of the test's own, which the loop below expects to find on both fields
  // of the row.
  token.discovery_order = 7;
  token.resolve = [](const Config&) {
    return std::make_pair(std::string("t"), std::string("gh-cli"));
  };
  Setting none = token;
  none.resolve = [](const Config&) { return std::make_pair(std::string(), std::string("none")); };
  Setting unresolved = Scalar("github_token");
  unresolved.token = true;  // a token row without its hook reads as not found
  Setting secret = Scalar("context7_api_key");
  secret.secret = true;
  Setting shown = Scalar("firecrawl_url");
  // The hook's result takes the place of the stored value. Nothing is stored under this key here,
  // so the expected text can only come from the hook.
  shown.display = [](const Config& cfg) { return cfg.EffectiveFirecrawlURL(); };

  struct Case {
    Setting row;
    std::string want;
  } cases[] = {
      {token, R"({"github_token_source":"gh-cli","github_token_set":true})"},
      {none, R"({"github_token_source":"none","github_token_set":false})"},
      {unresolved, R"({"github_token_source":"none","github_token_set":false})"},
      {KeyPool("brave_api_key", "brave_api_keys"),
       R"({"brave_api_key_set":true,"brave_api_keys_count":2})"},
      {KeyPool("exa_api_key", "exa_api_keys"),
       R"({"exa_api_key_set":false,"exa_api_keys_count":0})"},
      {secret, R"({"context7_api_key_set":true})"},
      {Scalar("sourcegraph_url"), R"({"sourcegraph_url":"https://sg.test"})"},
      {Scalar("degoog_url"), R"({"degoog_url":""})"},
      {shown, R"({"firecrawl_url":"https://api.firecrawl.dev"})"},
  };
  for (const auto& tc : cases) {
    auto fields = tc.row.Discovery(c);
    // Checked apart from the text, because fields of one row share one order and a wrong number
    // would not change what is written.
    for (const auto& f : fields) EXPECT_EQ(f.order, tc.row.discovery_order) << tc.row.key;
    auto text = MarshalFields(fields);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, tc.want);
  }
}

TEST(Fields, MarshalFieldsSortsStably) {
  // The orders are c 5, a 2, b 5, d 0 and e 2. Sorted stably that gives d, then a before e, then c
  // before b, as they were passed in.
  auto text = MarshalFields({TextField("c", "3", 5), IntField("a", 1, 2), BoolField("b", true, 5),
                             ListField("d", {"x"}, 0), TextField("e", "<&>", 2)});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"d":["x"],"a":1,"e":"\u003c\u0026\u003e","c":"3","b":true})");
  EXPECT_EQ(*MarshalFields({}), "{}");
}

// A record shaped like the command line's configuration view.
struct View {
  std::string path;
  int64_t count = 0;
  std::vector<std::string> tags;
  std::string hidden;
  bool flag = false;
};
// Found by argument-dependent lookup from StructFields. The pointer only selects the overload and
// is passed as null, so it must not be read.
const json::Record<View>& JsonRecord(const View*) {
  static const json::Record<View> r("test.View",
                                    {
                                        json::Field("path", &View::path),
                                        json::Field("count", &View::count),
                                        json::Field("tags", &View::tags, json::kOmitEmpty),
                                        json::Field("-", &View::hidden),
                                        json::Field("flag", &View::flag, json::kOmitEmpty),
                                    });
  return r;
}
// count and flag have no entry here and so get order 0, which puts them ahead of tags and path.
const FieldOrders& JsonOrder(const View*) {
  static const FieldOrders o{{"path", 3}, {"tags", 1}};
  return o;
}

TEST(Fields, StructFields) {
  // count is zero but still listed, since its field lacks kOmitEmpty; tags and flag have it and
  // drop out while empty.
  View v{"/p", 0, {}, "h", false};
  auto fields = StructFields(v);
  ASSERT_EQ(fields.size(), 2u);  // empty omitempty fields and "-" skipped
  EXPECT_EQ(fields[0].name, "path");
  EXPECT_EQ(fields[0].order, 3);
  EXPECT_EQ(fields[1].name, "count");
  EXPECT_EQ(fields[1].order, 0);

  v.tags = {"t"};
  v.flag = true;
  fields = StructFields(v);
  // A field added by hand sorts among the record's own: count and flag at 0, tags at 1, extra at 2
  // and path at 3.
  fields.push_back(TextField("extra", "x", 2));
  EXPECT_EQ(*MarshalFields(fields),
            R"({"count":0,"flag":true,"tags":["t"],"extra":"x","path":"/p"})");
}

TEST(Fields, ConfigThroughTypedJSON) {
  Config c = Defaults().WithSettings(Schema());
  c.SetProvider("brave_api_key", std::string("k"));
  // Goes through the codec, which inserts the text of MarshalJSON as it is, so both ways of
  // writing must agree to the byte.
  auto text = json::Marshal(c);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, Marshal(c));
}

}  // namespace
}  // namespace quarn::settings
