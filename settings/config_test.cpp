#include "settings/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "settings/core.h"

namespace quarn::settings {
namespace {

using Strs = std::vector<std::string>;

TEST(Config, Defaults) {
  Config c = Defaults();
  EXPECT_EQ(c.backend, "auto");
  EXPECT_EQ(c.limit, 5);
  const Setting* ttl = FindCoreSetting("cache_ttl");
  ASSERT_NE(ttl, nullptr);
  EXPECT_EQ(c.cache_ttl, DurationValue::Read(ttl->default_value));
  EXPECT_TRUE(c.cache_ttl.span);
  EXPECT_EQ(c.code_backend, "grepapp");
  EXPECT_EQ(c.docs_backend, "context7");
  EXPECT_EQ(c.external_pdf_to_md_converter_timeout_sec, 300);
  EXPECT_TRUE(c.browser.empty());
  EXPECT_TRUE(c.provider_settings.empty());
  EXPECT_FALSE(c.HasSchema());
}

TEST(Config, MergeKeys) {
  struct Case {
    const char* name;
    std::string first;
    Strs more, want;
  } cases[] = {
      {"trimmed, blanks and repeats dropped",
       "  k1 ",
       {"k1", "", "k2", " k2 ", "\t"},
       {"k1", "k2"}},
      {"nothing", "", {}, {}},
      {"first empty, order of first appearance", "", {"b", "a", "b"}, {"b", "a"}},
      {"unicode white space trimmed", "\xe3\x80\x80k\xc2\xa0", {"k"}, {"k"}},
      {"byte-equal only", "Key", {"key"}, {"Key", "key"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MergeKeys(c.first, c.more), c.want) << c.name;
}

TEST(Config, KeyPools) {
  Config c = Defaults();
  c.SetProvider("brave_api_keys", Strs{" b1", "b2 ", "b1"});
  EXPECT_EQ(c.BraveKeys(), (Strs{"b1", "b2"}));

  // A singular key stored as a list reads as absent.
  c.SetProvider("exa_api_key", Strs{"x"});
  c.SetProvider("exa_api_keys", Strs{"e1"});
  EXPECT_EQ(c.ExaKeys(), (Strs{"e1"}));
  EXPECT_EQ(c.String("exa_api_key"), "");

  // A plural key stored as a text reads as absent.
  c.SetProvider("tavily_api_key", std::string("t1"));
  c.SetProvider("tavily_api_keys", std::string("t2"));
  EXPECT_EQ(c.TavilyKeys(), (Strs{"t1"}));
  EXPECT_TRUE(c.Strings("tavily_api_keys").empty());

  c.SetProvider("firecrawl_api_key", std::string("f"));
  c.SetProvider("keenable_api_key", std::string("k"));
  c.SetProvider("serpbase_api_keys", Strs{"s1", "s2"});
  EXPECT_EQ(c.FirecrawlKeys(), (Strs{"f"}));
  EXPECT_EQ(c.KeenableKeys(), (Strs{"k"}));
  EXPECT_EQ(c.SerpBaseKeys(), (Strs{"s1", "s2"}));
}

TEST(Config, SetProviderIsCopyOnWrite) {
  Config a = Defaults();
  a.SetProvider("brave_api_key", std::string("one"));
  Config b = a;
  b.SetProvider("brave_api_key", std::string("two"));
  b.SetProvider("exa_api_key", std::string("x"));
  EXPECT_EQ(a.String("brave_api_key"), "one");
  EXPECT_EQ(a.String("exa_api_key"), "");
  EXPECT_EQ(b.String("brave_api_key"), "two");

  // Lists handed out are copies.
  a.SetProvider("brave_api_keys", Strs{"k"});
  Strs got = a.Strings("brave_api_keys");
  got.push_back("changed");
  EXPECT_EQ(a.Strings("brave_api_keys"), (Strs{"k"}));
}

TEST(Config, Firecrawl) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  https://fc.example.com/v2/search/ ", "https://fc.example.com"},
      {"/", ""},
      {"", ""},
      {"https://fc.example.com/v2/search/v2/search", "https://fc.example.com/v2/search"},
      {"https://fc.example.com///", "https://fc.example.com"},
      {"https://fc.example.com/base/", "https://fc.example.com/base"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFirecrawlBase(c.in), c.want) << c.in;

  Config c = Defaults();
  EXPECT_EQ(c.EffectiveFirecrawlURL(), kDefaultFirecrawlURL);
  EXPECT_TRUE(c.IsDefaultFirecrawlURL());
  c.SetProvider("firecrawl_url", std::string("/"));
  EXPECT_EQ(c.EffectiveFirecrawlURL(), kDefaultFirecrawlURL);
  c.SetProvider("firecrawl_url", std::string("HTTPS://API.Firecrawl.DEV/"));
  EXPECT_TRUE(c.IsDefaultFirecrawlURL());
  c.SetProvider("firecrawl_url", std::string("http://127.0.0.1:3002"));
  EXPECT_FALSE(c.IsDefaultFirecrawlURL());
  EXPECT_EQ(c.EffectiveFirecrawlURL(), "http://127.0.0.1:3002");

  EXPECT_EQ(FirecrawlSearchURL(""), std::string(kDefaultFirecrawlURL) + "/v2/search");
  EXPECT_EQ(FirecrawlSearchURL("http://h.test/v2/search"), "http://h.test/v2/search");
}

TEST(Config, JoinNames) {
  EXPECT_EQ(JoinNames({}), "");
  EXPECT_EQ(JoinNames({"grepapp"}), "grepapp");
  EXPECT_EQ(JoinNames({"grepapp", "github"}), "grepapp, or github");
  EXPECT_EQ(JoinNames({"a", "b", "c"}), "a, b, or c");
}

// Hands the record a `gh` lookup around a counting fake runner; the
// variables come in a record of their own.
class GithubToken : public ::testing::Test {
 protected:
  void SetUp() override {
    gh_ = std::make_shared<GHTokenSource>([this](const Context&) -> Result<std::string> {
      ++runs_;
      return runner_result_;
    });
  }
  Config WithGH() const { return Defaults().WithGHTokenSource(gh_); }

  std::shared_ptr<GHTokenSource> gh_;
  int runs_ = 0;
  Result<std::string> runner_result_ = Fail(lib::base::NewError("no gh"));
};

TEST_F(GithubToken, SourcesInOrder) {
  using lib::base::Environment;
  Config c = WithGH();
  c.SetProvider("github_token", std::string("cfg"));
  Environment env = Environment().With("QUARN_GITHUB_TOKEN", "q").With("GITHUB_TOKEN", "g");
  EXPECT_EQ(c.WithEnvironment(env).ResolveGithubToken(),
            std::make_pair(std::string("q"), std::string("env")));
  env = env.Without("QUARN_GITHUB_TOKEN");
  EXPECT_EQ(c.WithEnvironment(env).ResolveGithubToken(),
            std::make_pair(std::string("cfg"), std::string("config")));
  c.SetProvider("github_token", std::string(""));
  EXPECT_EQ(c.WithEnvironment(env).ResolveGithubToken(),
            std::make_pair(std::string("g"), std::string("env")));
  env = env.Without("GITHUB_TOKEN").With("GH_TOKEN", "h");
  EXPECT_EQ(c.WithEnvironment(env).ResolveGithubToken(),
            std::make_pair(std::string("h"), std::string("env")));
  EXPECT_EQ(runs_, 0);
  // A record without an environment reads no variable: only `gh` is left.
  EXPECT_EQ(c.ResolveGithubToken(), std::make_pair(std::string(""), std::string("none")));
  EXPECT_EQ(runs_, 1);
}

TEST_F(GithubToken, CommandResultIsTrimmedAndCached) {
  Config c = WithGH();
  EXPECT_EQ(c.ResolveGithubToken(), std::make_pair(std::string(""), std::string("none")));
  EXPECT_EQ(c.ResolveGithubToken().second, "none");
  EXPECT_EQ(runs_, 1);  // a failure is cached too

  gh_->Reset();
  runner_result_ = std::string("  tok \n");
  EXPECT_EQ(c.ResolveGithubToken(), std::make_pair(std::string("tok"), std::string("gh-cli")));
  runner_result_ = std::string("other");
  EXPECT_EQ(c.ResolveGithubToken().first, "tok");
  EXPECT_EQ(runs_, 2);
}

TEST_F(GithubToken, OnlyARecordCarryingTheLookupAsksGH) {
  runner_result_ = std::string("tok");
  EXPECT_EQ(Defaults().ResolveGithubToken(), std::make_pair(std::string(""), std::string("none")));
  EXPECT_EQ(runs_, 0);
  Config copy = WithGH();
  copy.backend = "brave";
  EXPECT_EQ(copy.ResolveGithubToken().second, "gh-cli");
  EXPECT_EQ(WithGH().ResolveGithubToken().second, "gh-cli");
  EXPECT_EQ(runs_, 1);  // every copy shares the one remembered result
}

TEST_F(GithubToken, ConcurrentLookupsShareOneRun) {
  gh_ = std::make_shared<GHTokenSource>([this](const Context&) -> Result<std::string> {
    ++runs_;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return std::string("tok");
  });
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([this, &g] { g = WithGH().ResolveGithubToken().first; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs_, 1);
  for (const auto& g : got) EXPECT_EQ(g, "tok");
}

// The real runner against scripts on a private search path.
class GithubTokenCommand : public GithubToken {
 protected:
  void SetUp() override {
    GithubToken::SetUp();
    gh_ = std::make_shared<GHTokenSource>([this](const Context& ctx) {
      return RunGHAuthToken(ctx, lib::base::Environment().With("PATH", path_));
    });
    dir_ = std::filesystem::temp_directory_path() /
           ("configbase-gh-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    GithubToken::TearDown();
  }
  void WriteGH(const std::filesystem::path& dir, const std::string& body) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "gh") << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir / "gh", std::filesystem::perms::owner_all);
  }
  std::filesystem::path dir_;
  std::string path_;  // the search path the runner is handed
};

TEST_F(GithubTokenCommand, RunsGHAuthToken) {
  WriteGH(dir_, "[ \"$1 $2\" = \"auth token\" ] || exit 3\necho '  tok '\necho noise >&2");
  path_ = dir_;
  EXPECT_EQ(WithGH().ResolveGithubToken(),
            std::make_pair(std::string("tok"), std::string("gh-cli")));
}

TEST_F(GithubTokenCommand, FailuresGiveNoToken) {
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"non-zero exit", "echo tok; exit 1"},
      {"overruns its deadline", "/bin/sleep 5; echo tok"},
  };
  for (const auto& c : cases) {
    gh_->Reset();
    WriteGH(dir_, c.script);
    path_ = dir_;
    EXPECT_EQ(WithGH().ResolveGithubToken().second, "none") << c.name;
  }
  gh_->Reset();
  path_ = (dir_ / "missing");
  EXPECT_EQ(WithGH().ResolveGithubToken().second, "none") << "not on the search path";
}

TEST_F(GithubTokenCommand, RelativeSearchPathEntriesAreSkipped) {
  WriteGH(dir_ / "rel", "echo tok");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  path_ = "rel::.";
  auto got = WithGH().ResolveGithubToken();
  std::filesystem::current_path(cwd);
  EXPECT_EQ(got.second, "none");
}

}  // namespace
}  // namespace quarn::settings
