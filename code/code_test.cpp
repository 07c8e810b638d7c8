/*
 * Checks the provider registry and the repository filter through their public functions, with no
 * network traffic. The registry tests pin the order of the rows, the name lists derived from them
 * and the errors that construction gives, so adding or moving a row means changing the expected
 * lists here. The filter tests feed repository references as users type them and compare the
 * normalized form or the whole error text.
 */
#include "code/code.h"

#include <gtest/gtest.h>

#include "settings/config.h"

namespace quarn::code {
namespace {

// RegexpBackends and QualifierBackends overlap only in sourcegraph, so a mixed-up flag on a row
// shows in one of the two lists.
TEST(CodeRegistry, ListsAndNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AvailableBackends(), (V{"grepapp", "sourcegraph", "github"}));
  EXPECT_EQ(Alternatives("grepapp"), (V{"sourcegraph", "github"}));
  EXPECT_EQ(RegexpBackends(), (V{"grepapp", "sourcegraph"}));
  EXPECT_EQ(QualifierBackends(), (V{"sourcegraph", "github"}));
  EXPECT_EQ(DescriptionNames(false), "Grep (mcp.grep.app), Sourcegraph, or GitHub Code Search");
  EXPECT_EQ(DescriptionNames(true),
            "Grep (mcp.grep.app; no token, literal/regex over 1M+ public repos), Sourcegraph, or "
            "GitHub Code Search");
}

TEST(CodeRegistry, Settings) {
  // The order is grepapp, sourcegraph, github, and the size check stops the test before the
  // indexing below could run past the end.
  auto rows = Providers();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].settings.empty());
  const auto& sg = rows[1].settings.at(0);
  EXPECT_EQ(sg.key, "sourcegraph_url");
  EXPECT_EQ(sg.default_value, kDefaultSourcegraphURL);
  const auto& gh = rows[2].settings.at(0);
  EXPECT_EQ(gh.key, "github_token");
  EXPECT_TRUE(gh.secret && gh.token && gh.manual_env && !gh.gate_doctor);
  EXPECT_TRUE(gh.resolve);
}

TEST(CodeRegistry, Construction) {
  // A token source that always fails keeps the outcome from depending on a `gh` login on the
  // machine.
  auto no_gh = std::make_shared<settings::GHTokenSource>(
      [](const Context&) -> lib::base::Result<std::string> {
        return Fail(lib::base::NewError("no gh"));
      });
  Config cfg = settings::Defaults().WithGHTokenSource(no_gh);
  auto foo = NewFromConfig(cfg, "foo", nullptr);
  ASSERT_FALSE(foo);
  EXPECT_TRUE(lib::base::Is(foo.error(), ErrUnknownBackend));
  EXPECT_EQ(foo.error().Message(),
            "unknown code backend \"foo\" (available: grepapp, sourcegraph, github)");
  // Backend names match by exact case, so "GitHub" is as unknown as "foo".
  EXPECT_TRUE(lib::base::Is(NewFromConfig(cfg, "GitHub", nullptr).error(), ErrUnknownBackend));
  // The environment may still supply a token, and then the row is usable and there is no setup
  // error to check.
  if (cfg.ResolveGithubToken().first.empty()) {
    auto gh = NewFromConfig(cfg, "github", nullptr);
    ASSERT_FALSE(gh);
    EXPECT_FALSE(lib::base::Is(gh.error(), ErrUnknownBackend));
    EXPECT_EQ(gh.error().Message(), Lookup("github")->setup);
  }
  EXPECT_TRUE(NewFromConfig(cfg, "grepapp", nullptr));

  Config unset = cfg;
  unset.code_backend = "";
  for (const auto& p : Providers()) EXPECT_FALSE(p.Required(unset)) << p.id;
  EXPECT_TRUE(Lookup("grepapp")->Required(cfg));  // the default code_backend
}

TEST(NormalizeRepo, Accepts) {
  for (std::string in : {"owner/name", "HTTP://owner/name", "owner/name/",
                         "  https://www.github.com/owner/name.git/ "}) {
    auto r = NormalizeRepo(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, "owner/name") << in;
  }
  // A blank reference is a success with empty text, meaning no filter, and not an ErrInvalidRepo.
  EXPECT_EQ(*NormalizeRepo("   "), "");
  // The suffix is matched by case, unlike the address prefixes: ".GIT" stays part of the name.
  EXPECT_EQ(*NormalizeRepo("owner/name.GIT"), "owner/name.GIT");
  EXPECT_EQ(*NormalizeRepo("Owner/Na_me-1.x"), "Owner/Na_me-1.x");
}

TEST(NormalizeRepo, Refuses) {
  for (std::string in :
       {"owner", "owner/name/extra", "./x", "owner/..", "owner name/x", "https://", "a\"b"}) {
    auto r = NormalizeRepo(in);
    ASSERT_FALSE(r) << in;
    EXPECT_TRUE(lib::base::Is(r.error(), ErrInvalidRepo));
    EXPECT_EQ(r.error().Message(),
              "repository must be owner/name, e.g. golang/go (got " + lib::base::Quote(in) + ")");
  }
}

TEST(CodeRegistry, QualifiersAndPartialIndex) {
  auto grep = *Lookup("grepapp");
  // "path:/src" is left out because a slash follows the colon, and "x:y" because x is not a known
  // qualifier.
  EXPECT_EQ(grep.LiteralQualifiers("foo repo:a/b lang:go path:/src LANG:Rust x:y"),
            (std::vector<std::string>{"repo:a/b", "lang:go", "LANG:Rust"}));
  EXPECT_TRUE(Lookup("sourcegraph")->LiteralQualifiers("repo:a/b").empty());
  Query q;
  q.repo = "a/b";
  EXPECT_TRUE(grep.MayLackRepo(q, {}));
  EXPECT_FALSE(grep.MayLackRepo(Query{}, {}));
  EXPECT_FALSE(Lookup("sourcegraph")->MayLackRepo(q, {}));
  EXPECT_FALSE(Lookup("github")->MayLackRepo(q, {}));
}

TEST(CodeResult, JSON) {
  Hit r;
  r.repo = "o/n";
  r.source = "grepapp";
  // Zero line and stars and an empty language vanish, while an empty path, snippet and url stay as
  // "".
  EXPECT_EQ(*lib::json::Marshal(r),
            R"({"repo":"o/n","path":"","snippet":"","url":"","source":"grepapp"})");
}

}  // namespace
}  // namespace quarn::code
