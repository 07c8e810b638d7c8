/*
 * Runs the configuration load and save paths against real files in a temporary folder and compares
 * the records, error texts, file modes and folder contents that result. The environment record
 * held by the fixture tells the functions where the file is, so a test redirects them by replacing
 * that record. Raw text goes to the configured path, a load or save works on it, and the text left
 * on disk is read back where it matters. LoadFile serves where the file's own values are in
 * question, Load where overrides and value checks join in. Error messages are compared word for
 * word, so rewording one means changing these tests too.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "config/internal.h"
#include "httpx/origin.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/testkit/env.h"
#include "search/search.h"

namespace quarn::config {
namespace {

namespace base = lib::base;
namespace json = lib::json;
using lib::testkit::TempDir;

// An environment of a fresh home with QUARN_CONFIG pointing at
// dir/config.json.
struct ConfigFixture : ::testing::Test {
  // Members are initialised in declaration order, and path and env are both built from dir, so dir
  // has to stay first.
  TempDir dir;
  std::string path = dir.Join("config.json");
  // HOME and XDG_CONFIG_HOME lie inside the temporary folder as well, so a test that drops
  // QUARN_CONFIG still cannot touch the real configuration of the user running it.
  base::Environment env = base::Environment()
                              .With("HOME", dir.Join("home"))
                              .With("XDG_CONFIG_HOME", dir.Join("xdg-config"))
                              .With("QUARN_CONFIG", path);
  void Write(std::string_view data) { dir.WriteFile("config.json", data); }
  // A failed read gives a marker text instead of stopping the test, so the comparison that follows
  // fails and shows why.
  std::string Read() {
    auto s = base::ReadFile(path);
    return s ? *s : "<unreadable>";
  }
};

// The steps build on each other: each one changes the environment left by the one before.
TEST_F(ConfigFixture, PathRules) {
  EXPECT_EQ(*Path(env), path);

  // Empty is ignored: the user's configuration folder.
  env = env.With("QUARN_CONFIG", "");
  // HOME is set too, so this also shows that XDG_CONFIG_HOME wins. The folder does not exist yet;
  // Path works out a name without needing it.
  EXPECT_EQ(*Path(env), dir.Join("xdg-config") + "/quarn/config.json");

  // A relative path is used as it is, so it resolves against the working folder.
  env = env.With("QUARN_CONFIG", "rel/conf.json");
  EXPECT_EQ(*Path(env), "rel/conf.json");

  // No place for a file: Path and Save fail, loading gives the defaults.
  env = env.Without("QUARN_CONFIG");
  // Both have to go, since either one alone would still give Path a folder to fall back on.
  env = env.Without("XDG_CONFIG_HOME");
  env = env.Without("HOME");
  EXPECT_FALSE(Path(env).has_value());
  auto [cfg, err] = LoadFile(env);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(cfg, Defaults());
  EXPECT_TRUE(Save(cfg, env));
}

TEST_F(ConfigFixture, MissingFileGivesDefaults) {
  auto [cfg, err] = LoadFile(env);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(cfg.backend, "auto");
  EXPECT_EQ(cfg.limit, 5);
  EXPECT_EQ(cfg.cache_ttl, settings::Defaults().cache_ttl);
  EXPECT_EQ(cfg.code_backend, "grepapp");
  EXPECT_EQ(cfg.docs_backend, "context7");
  EXPECT_EQ(cfg.external_pdf_to_md_converter_timeout_sec, 300);
  EXPECT_EQ(cfg.String("searxng_url"), "http://localhost:8081");
  EXPECT_EQ(cfg.String("firecrawl_url"), "https://api.firecrawl.dev");
  EXPECT_EQ(cfg.String("sourcegraph_url"), "https://sourcegraph.com");
  // Find tells an absent key from one stored as an empty text, which String would not show here.
  // Settings without a built-in default must stay absent.
  for (const char* absent : {"github_token", "degoog_url", "brave_api_key", "brave_api_keys"}) {
    EXPECT_EQ(cfg.provider_settings.Find(absent), nullptr) << absent;
  }
  EXPECT_TRUE(cfg.HasSchema());
}

TEST_F(ConfigFixture, FileOverDefaults) {
  // The upper-case key shows that names match whatever their case, and the empty searxng_url that
  // a default fills in only for an absent key.
  Write(R"({"limit": 9, "BACKEND": "brave", "brave_api_key": "k1", "searxng_url": ""})");
  auto [cfg, err] = LoadFile(env);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(cfg.limit, 9);
  EXPECT_EQ(cfg.backend, "brave");
  EXPECT_EQ(cfg.cache_ttl, settings::Defaults().cache_ttl);
  EXPECT_EQ(cfg.String("brave_api_key"), "k1");
  EXPECT_EQ(cfg.String("searxng_url"), "");  // written empty: not refilled
}

TEST_F(ConfigFixture, DecodeErrors) {
  struct Case {
    std::string data;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"", "invalid JSON at line 1, column 1"},
      {"[1, 2]", "must be a JSON object, not an array"},
      {"true", "must be a JSON object, not true or false"},
      {R"({"limit": "5"})", "limit must be a whole number, not a string"},
      {R"({"limit": 1.5})", "limit must be a whole number, not a number"},
      {R"({"brave_api_keys": "x"})", "brave_api_keys must be an array of strings, not a string"},
      {R"({"brave_api_key": ["x"]})", "brave_api_key must be a string, not an array"},
      {R"({"spa_markers": {}})", "spa_markers must be an array of strings, not an object"},
      {R"({"url_rewrites": "x"})", "url_rewrites must be an array, not a string"},
      {R"({"http_headers": []})", "http_headers must be an object, not an array"},
      {"{\n\"limit\": 5,\n\"a\"x}", "invalid JSON at line 3, column 4"},
      {"{\"limit\": 5,\n", "invalid JSON at line 2, column 1"},
  };
  for (const auto& c : cases) {
    Write(c.data);
    auto [cfg, err] = LoadFile(env);
    ASSERT_TRUE(err) << c.data;
    EXPECT_EQ(err.Message(), "config file " + path + ": " + c.detail) << c.data;
    // The record must equal the defaults as a whole, so a value decoded before the fault may not
    // leak through.
    EXPECT_EQ(cfg, Defaults()) << c.data;
  }
}

TEST_F(ConfigFixture, DecodeErrorKeepsNothingOfTheFile) {
  // The three other values are well formed, and two of them stand before the bad limit, so a
  // decoder that filled the record as it went would be caught.
  Write(R"({"backend": "brave", "brave_api_key": "k", "limit": "x", "cache_ttl": "1h"})");
  env = env.With("QUARN_USER_AGENT", "agent/1");
  auto [res, err] = Load(env);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "config file " + path + ": limit must be a whole number, not a string");
  Config want = Defaults();
  want.user_agent = "agent/1";
  EXPECT_EQ(res.config, want);  // the defaults plus the environment
  ASSERT_EQ(res.overrides.size(), 1u);
  EXPECT_EQ(res.overrides[0].var, "QUARN_USER_AGENT");
  // The file on disk is left alone.
  EXPECT_NE(Read().find("\"brave_api_key\": \"k\""), std::string::npos);
}

TEST_F(ConfigFixture, UnreadableFile) {
  // Mkdir returns an error that is true on failure, so ASSERT_FALSE means the folder was made. A
  // folder in the file's place makes the read fail even for root, which a mode without read
  // permission would not.
  ASSERT_FALSE(base::Mkdir(path, 0755));
  auto [cfg, err] = LoadFile(env);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "config file: read " + path + ": is a directory");
  EXPECT_EQ(cfg, Defaults());
}

// A device or a FIFO is refused at once (/dev/zero would be read forever, a
// FIFO without a writer would block), and a file past the cap is an error.
TEST_F(ConfigFixture, NonRegularOrOversizedFile) {
  // Reading /dev/null would end at once with no data and give a JSON error, so the message shows
  // that the refusal rests on the kind of file and comes before any read.
  for (std::string dev : {"/dev/zero", "/dev/null"}) {
    env = env.With("QUARN_CONFIG", dev);
    auto [cfg, err] = LoadFile(env);
    EXPECT_EQ(err.Message(), "config file: open " + dev + ": not a regular file");
    EXPECT_EQ(cfg, Defaults());
  }
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  env = env.With("QUARN_CONFIG", path);
  EXPECT_EQ(LoadFile(env).second.Message(), "config file: open " + path + ": not a regular file");
  ASSERT_FALSE(base::Remove(path));
  // The text is valid JSON, an empty object followed by blanks, so its size is the one thing wrong
  // with it: 2 bytes over the cap of 16777216.
  ASSERT_FALSE(base::WriteFile(path, "{}" + std::string(kMaxFileSize, ' '), 0600));
  EXPECT_EQ(LoadFile(env).second.Message(),
            "config file: read " + path + ": file too large (over 16 MiB)");
}

TEST(ConfigPosition, CountsBytes) {
  struct Case {
    std::string data;
    int64_t offset;
    int line, col;
  };
  const std::vector<Case> cases = {
      {"", 0, 1, 1},      {"abc", 2, 1, 2},       {"ab\ncd", 3, 2, 1}, {"ab\ncd", 5, 2, 2},
      {"ab\n", 99, 2, 1}, {"\xc3\xa9x", 3, 1, 3}, {"a\n\nb", 3, 3, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(position(c.data, c.offset), std::make_pair(c.line, c.col))
        << c.data << " @" << c.offset;
  }
  // In the escaped path ~1 stands for a slash and ~0 for a tilde. The final ~01 must come out as
  // ~1, so ~1 has to be decoded before ~0; the other order would turn it into a slash.
  EXPECT_EQ(fieldPath("a~1b.c~0d~01"), "a/b.c~d~1");
  // Neither of these errors carries a position, so the text falls back to a general one, and the
  // wording of an unknown error is not passed on.
  EXPECT_EQ(decodeErrorDetail("", json::ErrUnexpectedEOF), "invalid JSON: unexpected end of file");
  EXPECT_EQ(decodeErrorDetail("", base::NewError("boom")), "invalid JSON");
}

TEST_F(ConfigFixture, SaveWritesIndentedFileWithMode0600) {
  Write("{}");
  // Starting from a wider mode proves that the save narrows it instead of taking over the mode of
  // the file it replaces.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  Config cfg = Defaults();
  cfg.limit = 7;
  cfg.SetProvider("brave_api_key", "k1");
  cfg.SetProvider("brave_api_keys", std::vector<std::string>{"k2"});
  ASSERT_FALSE(Save(cfg, env));

  auto info = base::Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Perm(), 0600u);
  std::string text = Read();
  ASSERT_GE(text.size(), 2u);
  EXPECT_TRUE(text.starts_with("{\n  \"backend\": \"auto\",\n"));
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");  // exactly one final line feed
  EXPECT_NE(text.find("\"brave_api_keys\": [\n    \"k2\"\n  ]"), std::string::npos);

  // The directory holds the file alone: no temporary file is left behind.
  auto entries = base::ReadDir(dir.Path());
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 1u);

  // Loading the saved file must give an equal record, so no value may be lost or changed in its
  // JSON form.
  auto [back, err] = LoadFile(env);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back, cfg);
}

TEST_F(ConfigFixture, SaveCreatesFolders) {
  // Neither a nor b exists yet, so more than one level has to be made.
  std::string nested = dir.Join("a/b/config.json");
  env = env.With("QUARN_CONFIG", nested);
  ASSERT_FALSE(Save(Defaults(), env));
  auto info = base::Stat(dir.Join("a"));
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->IsDir());
  EXPECT_TRUE(base::Exists(nested));

  // A folder that cannot be made reports that step's error.
  dir.WriteFile("file", "x");
  // The parent is now a regular file, so making the folder fails before any configuration is
  // written.
  env = env.With("QUARN_CONFIG", dir.Join("file/config.json"));
  Error err = Save(Defaults(), env);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + dir.Join("file") + ": not a directory");
}

TEST_F(ConfigFixture, SaveWithoutSchemaUsesSchemaOrder) {
  Config cfg = settings::Defaults();  // no schema attached
  // The keys are set in an order that differs from the schema's, tavily before brave, so the
  // output shows which of the two orders Save follows.
  cfg.SetProvider("tavily_api_key", "t");
  cfg.SetProvider("brave_api_key", "b");
  cfg.SetProvider("context7_api_key", "c");
  ASSERT_FALSE(Save(cfg, env));
  std::string text = Read();
  // The quotes are part of the search, so brave_api_key cannot match inside the longer
  // brave_api_keys.
  auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
  ASSERT_NE(at("searxng_url"), std::string::npos);  // the default is filled
  EXPECT_LT(at("searxng_url"), at("brave_api_key"));
  EXPECT_LT(at("brave_api_key"), at("tavily_api_key"));
  EXPECT_LT(at("tavily_api_key"), at("context7_api_key"));
}

TEST_F(ConfigFixture, FailedSaveLeavesOldFileWhole) {
  const std::string old = "{\"limit\": 3}\n";
  Write(old);
  Config cfg = Defaults();
  // The long value makes the new file certain to exceed the limit set below.
  cfg.user_agent = std::string(4096, 'a');

  // Writes beyond 64 bytes fail with EFBIG part-way through the new file.
  auto prev_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Lowering just the soft limit leaves the hard one in place, so the process may raise the soft
  // one again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Error err = Save(cfg, env);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler belong to the whole process, so both are put back before the first
  // assertion, which could leave the test early and hamper later ones.
  std::signal(SIGXFSZ, prev_handler);

  ASSERT_TRUE(err);
  EXPECT_EQ(Read(), old);
  auto entries = base::ReadDir(dir.Path());
  ASSERT_TRUE(entries);
  // One entry means that the half-written temporary file was removed after the failure.
  EXPECT_EQ(entries->size(), 1u);
}

TEST_F(ConfigFixture, SaveKeepsSymbolicLink) {
  std::string real = dir.WriteFile("real.json", "{}\n");
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  Config cfg = Defaults();
  cfg.limit = 11;
  ASSERT_FALSE(Save(cfg, env));
  // Lstat looks at the link itself, where Stat would follow it. Had the save renamed its new file
  // over the link, this would be a regular file.
  auto link = base::Lstat(path);
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->IsSymlink());
  auto [back, err] = LoadFile(env);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back.limit, 11);
  EXPECT_EQ(base::Stat(real)->Perm(), 0600u);
}

TEST_F(ConfigFixture, LoadJoinsProblemsInOrder) {
  // An invalid origin in the file is replaced by a valid variable: no error.
  Write(R"({"http_headers": {"ftp://x": {"A": "b"}}})");
  // The header check runs on the effective map, after the overrides, so the bad map from the file
  // is gone by then.
  env = env.With("QUARN_HTTP_HEADERS", R"({"https://a.example": {"X-Key": "v"}})");
  {
    auto [res, err] = Load(env);
    EXPECT_FALSE(err) << err.Message();
    ASSERT_EQ(res.config.http_headers.size(), 1u);
    EXPECT_EQ(res.config.http_headers.begin()->first, "https://a.example");
  }

  // Without it the file's map is dropped and reported last.
  env = env.Without("QUARN_HTTP_HEADERS");
  env = env.With("QUARN_LIMIT", "0");
  env = env.With("QUARN_BACKEND", "tavily");
  auto [res, err] = Load(env);
  ASSERT_TRUE(err);
  // The expected text comes from the shared validator itself, so this test does not depend on its
  // wording.
  settings::HTTPHeaderMap bad = {{"ftp://x", {{"A", "b"}}}};
  Error header_err = httpx::ValidateOriginHeaders(bad);
  ASSERT_TRUE(header_err);
  EXPECT_EQ(err.Message(), "QUARN_LIMIT: must be a positive integer, got \"0\"\nhttp_headers: " +
                               header_err.Message());
  EXPECT_TRUE(res.config.http_headers.empty());
  EXPECT_EQ(res.config.limit, 5);
  EXPECT_EQ(res.config.backend, "tavily");
  // The rejected QUARN_LIMIT is reported as an error and not as an override; QUARN_BACKEND is
  // listed with the value it replaced.
  ASSERT_EQ(res.overrides.size(), 1u);
  EXPECT_EQ(res.overrides[0], (Override{"backend", "QUARN_BACKEND", "auto"}));
}

// A value of the file that fails its setting's check is refused as the same
// value in the environment is: reported with its key, set back to its
// default, while the file's other values load. LoadFile (what `config set`
// repairs with) keeps it as written.
TEST_F(ConfigFixture, FileValuesPassTheSettingsChecks) {
  // The padded code_backend passes, as names are trimmed and stored that way. The empty
  // docs_backend is present, not absent, so it is checked and refused.
  Write(R"({"limit": -1, "cache_ttl": "forever", "backend": "nope", "code_backend": " github ",)"
        R"( "docs_backend": "", "user_agent": "kept/1"})");
  auto [res, err] = Load(env);
  ASSERT_TRUE(err);
  const std::string at = "config file " + path + ": ";
  EXPECT_EQ(err.Message(), at + "limit: must be a positive integer, got \"-1\"\n" + at +
                               "cache_ttl: must be a duration (e.g. 1h, 30m), got \"forever\"\n" +
                               at + "backend: unknown search backend \"nope\" (available: " +
                               base::Join(search::SelectableBackends(), ", ") + ")\n" + at +
                               "docs_backend: unknown docs backend \"\" (available: context7)");
  const Config def = Defaults();
  EXPECT_EQ(res.config.limit, def.limit);
  EXPECT_EQ(res.config.cache_ttl, def.cache_ttl);
  EXPECT_EQ(res.config.backend, def.backend);
  EXPECT_EQ(res.config.code_backend, "github");
  EXPECT_EQ(res.config.docs_backend, def.docs_backend);
  EXPECT_EQ(res.config.user_agent, "kept/1");

  auto [file, file_err] = LoadFile(env);
  EXPECT_FALSE(file_err);
  EXPECT_EQ(file.limit, -1);
  EXPECT_EQ(file.backend, "nope");
}

// `config set KEY` loads the file without a wrongly typed value of KEY,
// which it is about to replace; any other fault still fails the load.
TEST_F(ConfigFixture, LoadToSetLeavesOutAWrongTypeOfItsOwnKey) {
  const struct {
    const char* doc;
    const char* key;
    const char* fault;  // the error's detail; empty: the load succeeds
  } cases[] = {
      {R"({"limit":"five","backend":"exa"})", "limit", ""},
      {R"({"LIMIT":"five","backend":"exa"})", "limit", ""},
      {R"({"limit":4,"limit":"five","backend":"exa"})", "limit", ""},
      {R"({"url_rewrites":[{"match":1}],"backend":"exa"})", "url_rewrites", ""},
      {R"({"brave_api_keys":"one","backend":"exa"})", "brave_api_keys", ""},
      {R"({"limit":"five","backend":"exa"})", "cache_ttl",
       "limit must be a whole number, not a string"},
      {R"({"limit":"five","cache_ttl":5})", "limit", "cache_ttl must be a string, not a number"},
      {R"({"limit":)", "limit", "invalid JSON at line 1, column 9"},
      {R"(["limit"])", "limit", "must be a JSON object, not an array"},
  };
  for (const auto& c : cases) {
    Write(c.doc);
    auto [cfg, err] = LoadFileToSet(env, c.key);
    if (*c.fault == '\0') {
      ASSERT_FALSE(err) << c.doc << ": " << err.Message();
      EXPECT_EQ(cfg.backend, "exa") << c.doc;
      // With the duplicate key the limit is the default 5 and not the earlier 4, so all values of
      // the key are left out, not just the wrong one.
      EXPECT_EQ(cfg.limit, Defaults().limit) << c.doc;
    } else {
      EXPECT_EQ(err.Message(), "config file " + path + ": " + c.fault) << c.doc;
    }
  }
  // Plain LoadFile still refuses the file.
  Write(R"({"limit":"five"})");
  EXPECT_EQ(LoadFile(env).second.Message(),
            "config file " + path + ": limit must be a whole number, not a string");
}

TEST_F(ConfigFixture, SetOneKeyKeepsEnvironmentOutOfTheFile) {
  // The `config set` path: LoadFile, change one key, Save.
  Write(R"({"limit": 4})");
  // Had the set path used Load, exa would be saved and would outlast the variable. LoadFile
  // ignores the override, so the file gets the default auto.
  env = env.With("QUARN_BACKEND", "exa");
  auto [cfg, err] = LoadFile(env);
  ASSERT_FALSE(err);
  cfg.cache_ttl = settings::DurationValue::Read("1h");
  ASSERT_FALSE(Save(cfg, env));
  std::string text = Read();
  EXPECT_NE(text.find("\"backend\": \"auto\""), std::string::npos);
  EXPECT_NE(text.find("\"limit\": 4"), std::string::npos);
  EXPECT_NE(text.find("\"cache_ttl\": \"1h\""), std::string::npos);
}

}  // namespace
}  // namespace quarn::config
