// End-to-end tests of quarn config, config init, config set and config path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "lib/base/fs.h"
#include "lib/json/json.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/e2e.h"
#include "lib/testkit/env.h"

namespace {

namespace fs = std::filesystem;
namespace json = quarn::lib::json;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::TempDir;

// The member names of a JSON object, in document order.
std::vector<std::string> Keys(const std::string& text) {
  // Text that does not parse gives an empty list, so a comparison with the wanted names fails with
  // the output shown instead of crashing.
  std::vector<std::string> out;
  auto doc = json::Parse(text);
  if (!doc) return out;
  for (const auto& m : doc->Members()) out.push_back(m.key);
  return out;
}

// Every configuration key in file order, which is also the order of the
// list of valid keys: one per line of the golden file.
std::vector<std::string> GoldenKeys() {
  // The macro must expand to a string literal, since the path is made by joining adjacent literals
  // at compile time. The source tree therefore has to be present where the test runs.
  std::ifstream in(QUARN_SOURCE_DIR "/settings/testdata/config_keys.txt");
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are dropped, because an empty name would never match a key reported by the
    // program.
    if (!line.empty()) keys.push_back(line);
  }
  return keys;
}

// Every run gets a fresh home and an environment of its own, so no
// developer configuration leaks in; home.Set steers the child's variables.
class ConfigCommand : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each TEST_F, so files and variables from one test are
  // gone in the next. Within a test they persist from one Quarn call to the next, until Unset or
  // an overwrite.
  E2EEnv home;
  TempDir dir;
  // The default location only. Once a test sets QUARN_CONFIG, it has to read the path it named
  // there instead.
  std::string Path() const { return home.ConfigDir() + "/quarn/config.json"; }
  BinaryResult Quarn(const std::vector<std::string>& args) const { return home.Run(args); }
  // The names listed by the unknown-key refusal.
  std::vector<std::string> ValidKeys() const {
    BinaryResult r = Quarn({"config", "set", "nosuch", "1"});
    // This view points into r.err, so r must stay alive until the names have been copied into out.
    std::string_view err = r.err;
    const std::string_view head = "Error: unknown key: nosuch (valid: ";
    // Any other message gives an empty list rather than a half-parsed one.
    if (!err.starts_with(head) || !err.ends_with(")\n")) return {};
    err.remove_prefix(head.size());
    err.remove_suffix(2);
    std::vector<std::string> out;
    // With "backend, searxng_url" the first comma is at 7, which yields "backend" and moves start
    // to 9. The next search finds nothing, so the count passed to substr is huge and is clamped to
    // the end of the text. The break comes after the append, or the last name would be lost.
    for (size_t start = 0;;) {
      size_t comma = err.find(", ", start);
      out.emplace_back(err.substr(start, comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 2;
    }
    return out;
  }
};

// The steps share one config file and depend on their order: the first set must find no file, and
// the first init must find the one that set wrote.
TEST_F(ConfigCommand, PathInitAndSetCreateTheFile) {
  BinaryResult path = Quarn({"config", "path"});
  EXPECT_EQ(path.exit_code, 0);
  EXPECT_EQ(path.out, Path() + "\n");

  // Without a file, set writes every default plus the one key; the
  // environment in force is not written.
  home.Set("QUARN_BACKEND", "brave");
  // Both variables differ from the defaults, so a leak of the environment into the file would show
  // as "brave" or "5m" in place of "auto" and "72h" below.
  home.Set("QUARN_CACHE_TTL", "5m");
  BinaryResult set = Quarn({"config", "set", "limit", "7"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.err, "set limit = 7\n");
  std::string file = quarn::lib::base::ReadFile(Path()).value_or("");
  // The leading line break and two spaces pin the indentation as well as the value, and the comma
  // shows that another member follows.
  EXPECT_NE(file.find("\n  \"limit\": 7,\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"backend\": \"auto\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"cache_ttl\": \"72h\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"searxng_url\": \"http://localhost:8081\""), std::string::npos) << file;
  // The mask keeps the read, write and execute bits of owner, group and others. The comparison is
  // exact, so one extra bit for group or others fails it; the file can hold API keys.
  EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  home.Unset("QUARN_BACKEND");
  home.Unset("QUARN_CACHE_TTL");

  // init refuses an existing file and leaves it as it was.
  BinaryResult again = Quarn({"config", "init"});
  EXPECT_EQ(again.exit_code, 5);
  EXPECT_EQ(again.err, "Error: config already exists: " + Path() + "\n");
  // The file still has the limit of 7 written by set, so a silent rewrite with defaults would be
  // noticed here.
  EXPECT_EQ(quarn::lib::base::ReadFile(Path()).value_or(""), file);

  // init succeeds only where no file exists. The limit of 5 found afterwards, not 7, shows that
  // the new file was built from defaults.
  fs::remove(Path());
  BinaryResult init = Quarn({"config", "init"});
  EXPECT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.err, "created " + Path() + "\n");
  EXPECT_NE(quarn::lib::base::ReadFile(Path()).value_or("").find("\"limit\": 5"),
            std::string::npos);

  // QUARN_CONFIG names the file itself.
  std::string own = dir.Join("sub/own.json");
  home.Set("QUARN_CONFIG", own);
  EXPECT_EQ(Quarn({"config", "path"}).out, own + "\n");
  EXPECT_EQ(Quarn({"config", "set", "browser", "chromium"}).exit_code, 0);
  EXPECT_NE(quarn::lib::base::ReadFile(own).value_or("").find("\"browser\": \"chromium\""),
            std::string::npos);
}

TEST_F(ConfigCommand, DiscoveryDocumentOrderAndDerivedValues) {
  // config set checks a cookie file when the key is set, so a real file with the usual header line
  // is needed here.
  std::string cookies = dir.WriteFile("cookies.txt", "# Netscape HTTP Cookie File\n");
  // Structured keys take JSON text and the others plain text. The values also prepare later
  // checks: the marker contains angle brackets to be escaped, and X-B is given before X-A so that
  // sorting is visible.
  const std::vector<std::vector<std::string>> sets = {
      {"browser", "/usr/bin/chromium"},
      {"cookie_file", cookies},
      {"search_order", "brave,ddg"},
      {"url_rewrites", R"([{"match":"^http://a/","replace":"https://a/"}])"},
      {"spa_markers", R"(["<app-root>"])"},
      {"external_pdf_to_md_converter_command", "pdftotext {input} -"},
      {"http_headers", R"({"https://searx.example.com":{"X-B":"1","X-A":"2"}})"},
  };
  // Each pass is a separate run of the program, so a later set has to keep what the earlier ones
  // stored. A failure stops the test, since the document checked below needs all of them.
  for (const auto& kv : sets) {
    BinaryResult r = Quarn({"config", "set", kv[0], kv[1]});
    ASSERT_EQ(r.exit_code, 0) << kv[0] << ": " << r.err;
  }
  // The first set above wrote every default, so the file holds a limit of 5. The variable wins
  // with 9, and the 5 must come back as the "previous" value of the override.
  home.Set("QUARN_LIMIT", "9");
  BinaryResult r = Quarn({"config"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Key members appear here only as a flag and a count, never under the name that would carry the
  // value. search_order and env_overrides are present because of the setup above; a plain
  // configuration leaves both out.
  const std::vector<std::string> want = {"config_path",
                                         "backend",
                                         "search_order",
                                         "searxng_url",
                                         "brave_api_key_set",
                                         "brave_api_keys_count",
                                         "exa_api_key_set",
                                         "exa_api_keys_count",
                                         "firecrawl_api_key_set",
                                         "firecrawl_api_keys_count",
                                         "firecrawl_url",
                                         "keenable_api_key_set",
                                         "keenable_api_keys_count",
                                         "tavily_api_key_set",
                                         "tavily_api_keys_count",
                                         "serpbase_api_key_set",
                                         "serpbase_api_keys_count",
                                         "limit",
                                         "youcom_api_key_set",
                                         "youcom_api_keys_count",
                                         "cache_ttl",
                                         "browser",
                                         "cookie_file",
                                         "user_agent",
                                         "code_backend",
                                         "docs_backend",
                                         "context7_api_key_set",
                                         "sourcegraph_url",
                                         "github_token_source",
                                         "github_token_set",
                                         "extract_mode",
                                         "url_rewrites",
                                         "spa_markers",
                                         "mcp_tools",
                                         "external_pdf_to_md_converter_command",
                                         "external_pdf_to_md_converter_timeout_sec",
                                         "http_header_names",
                                         "env_overrides",
                                         "available_backends",
                                         "available_code_backends",
                                         "available_doc_backends",
                                         "tinyfish_api_key_set",
                                         "tinyfish_api_keys_count",
                                         "parallel_api_key_set",
                                         "parallel_api_keys_count",
                                         "degoog_url",
                                         "serply_api_key_set",
                                         "serply_api_keys_count"};
  // The comparison covers order, missing names and extra names, so a member added to the document
  // needs an entry at its exact place in the list.
  EXPECT_EQ(Keys(r.out), want) << r.out;
  // Indented by two spaces, HTML characters escaped, header names sorted.
  EXPECT_TRUE(r.out.starts_with("{\n  \"config_path\": \"" + Path() + "\",\n")) << r.out;
  // The output holds the six characters of a JSON escape for each angle bracket, not the bracket
  // itself.
  EXPECT_NE(r.out.find("\"\\u003capp-root\\u003e\""), std::string::npos);
  // The values "1" and "2" stored with these headers are replaced by a bare list of names, since a
  // header value may be a credential.
  EXPECT_NE(r.out.find("\"https://searx.example.com\": [\n      \"X-A\",\n      \"X-B\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"limit\": 9,"), std::string::npos);
  EXPECT_NE(r.out.find("\"env_overrides\": [\n    {\n      \"key\": \"limit\",\n      \"var\": "
                       "\"QUARN_LIMIT\",\n      \"previous\": \"5\"\n    }\n  ]"),
            std::string::npos)
      << r.out;
  home.Unset("QUARN_LIMIT");

  // The derived values: default User-Agent, "clean", all six tools; an
  // invalid stored mode or tool list is shown as stored.
  fs::remove(Path());
  // With the file gone and the variable unset, this run shows pure defaults, and members that have
  // nothing to report are omitted rather than printed empty.
  BinaryResult plain = Quarn({"config"});
  EXPECT_EQ(plain.out.find("env_overrides"), std::string::npos);
  EXPECT_EQ(plain.out.find("search_order"), std::string::npos);
  // Only the prefix is compared, so the text after the slash can change without touching this
  // test.
  EXPECT_NE(plain.out.find("\"user_agent\": \"quarn/"), std::string::npos);
  EXPECT_NE(plain.out.find("\"extract_mode\": \"clean\""), std::string::npos);
  EXPECT_NE(plain.out.find("\"mcp_tools\": [\n    \"search\",\n    \"code\",\n    \"docs\",\n"
                           "    \"scrape\",\n    \"crawl\",\n    \"tag\"\n  ]"),
            std::string::npos)
      << plain.out;
  // The file is written directly because config set would refuse both values. Loading is more
  // lenient: the command still exits with 0 and shows them unchanged.
  TempDir other;
  home.Set("QUARN_CONFIG",
           other.WriteFile("c.json", R"({"extract_mode":"Fancy","mcp_tools":["nope"]})"));
  BinaryResult stored = Quarn({"config"});
  EXPECT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_NE(stored.out.find("\"extract_mode\": \"Fancy\""), std::string::npos) << stored.out;
  EXPECT_NE(stored.out.find("\"mcp_tools\": [\n    \"nope\"\n  ]"), std::string::npos);
}

// All cases run against one file, so accepted values pile up. The checks after the loop look for
// the last accepted value of a key, which makes the order of the table significant.
TEST_F(ConfigCommand, SetValidatesEveryKindOfKey) {
  ASSERT_EQ(Quarn({"config", "init"}).exit_code, 0);
  struct Case {
    std::string key, value;
    // The table uses 0 for an accepted value and 2 for a refused one.
    int code;
    std::string err;  // whole stderr; a trailing "*" matches a prefix
  };
  // The backend key accepts "auto", so it heads this list, while the search_order case below
  // refuses it.
  const std::string search_names =
      "auto, brave, ddg, searxng, exa, firecrawl, keenable, tavily, tinyfish, parallel, serpbase, "
      "degoog, serply, youcom";
  const std::string tools = "search, code, docs, scrape, crawl, tag";
  // A success message echoes the raw argument, which is why " brave " gives two spaces after the
  // equals sign, while the refusal of " Brave " quotes the trimmed text. Names of backends are
  // case-sensitive, but tools and extract modes are not. Secret keys report a count instead of the
  // value: k1, k2, k1 is "2 keys", as the repeat counts once.
  const Case cases[] = {
      // The same checks and messages as the environment's (limit,
      // cache_ttl) and --backend's (the backends).
      {"limit", "0", 2, "Error: limit: must be a positive integer, got \"0\"\n"},
      {"limit", "-3", 2, "Error: limit: must be a positive integer, got \"-3\"\n"},
      {"limit", "ten", 2, "Error: limit: must be a positive integer, got \"ten\"\n"},
      {"limit", "7", 0, "set limit = 7\n"},
      {"cache_ttl", "1h30m", 0, "set cache_ttl = 1h30m\n"},
      {"cache_ttl", "3 days", 2,
       "Error: cache_ttl: must be a duration (e.g. 1h, 30m), got \"3 days\"\n"},
      {"backend", " Brave ", 2,
       "Error: unknown search backend \"Brave\" (available: " + search_names + ")\n"},
      {"backend", "  ", 2,
       "Error: unknown search backend \"\" (available: " + search_names + ")\n"},
      {"backend", " brave ", 0, "set backend =  brave \n"},
      {"code_backend", "", 2,
       "Error: unknown code backend \"\" (available: grepapp, sourcegraph, github)\n"},
      {"docs_backend", "local", 0, "set docs_backend = local\n"},
      {"docs_backend", "nope", 2, "Error: unknown docs backend \"nope\" (available: context7)\n"},
      {"mcp_tools", "Scrape, search", 0, "set mcp_tools = Scrape, search\n"},
      {"mcp_tools", "search,", 2,
       "Error: invalid mcp_tools: tool name is blank (valid: " + tools + ")\n"},
      {"mcp_tools", R"(["crawl","crawl"])", 2,
       "Error: invalid mcp_tools: duplicate tool \"crawl\" (valid: " + tools + ")\n"},
      {"mcp_tools", "[1]", 2,
       "Error: mcp_tools must be a JSON array of strings or a comma-separated list: *"},
      {"search_order", "auto", 2,
       "Error: invalid search_order: \"auto\" is the chain itself, not a backend to list in it "
       "(valid: *"},
      {"spa_markers", R"(["x", "  "])", 2,
       "Error: spa_markers[1] is blank; markers must be non-empty substrings\n"},
      {"spa_markers", "x", 2, "Error: spa_markers must be a JSON array of strings: *"},
      {"url_rewrites", R"([{"match":"(","replace":""}])", 2, "Error: url_rewrites[0]: *"},
      {"url_rewrites", "{}", 2, "Error: url_rewrites must be a JSON array of {match, replace}: *"},
      {"user_agent", "  Agent/1 ", 0, "set user_agent =   Agent/1 \n"},
      {"user_agent", "Agent/1\n", 2, "Error: user_agent must not contain control characters\n"},
      {"cookie_file", "/nonexistent/cookies.txt", 2, "Error: invalid cookie_file: *"},
      {"external_pdf_to_md_converter_command", "pdftotext", 2,
       "Error: invalid external_pdf_to_md_converter_command: *"},
      {"external_pdf_to_md_converter_timeout_sec", "0", 2,
       "Error: external_pdf_to_md_converter_timeout_sec must be a positive integer\n"},
      {"extract_mode", "fancy", 2,
       "Error: invalid extract_mode: unknown extract_mode \"fancy\" (valid: clean, complete)\n"},
      {"extract_mode", " Complete ", 0, "set extract_mode =  Complete \n"},
      {"brave_api_keys", R"(["k1","k2","k1"])", 0, "set brave_api_keys (2 keys)\n"},
      {"brave_api_keys", "null", 2,
       "Error: brave_api_keys must be a JSON array of strings, not null\n"},
      {"brave_api_keys", "[", 2, "Error: brave_api_keys must be a JSON array of strings: *"},
      {"github_token", "t", 0, "set github_token (1 token)\n"},
      {"context7_api_key", "", 0, "set context7_api_key (0 keys)\n"},
      {"searxng_url", "", 0, "set searxng_url = \n"},
      {"http_headers", "{}", 0, "set http_headers (0 origins)\n"},
      {"http_headers", "null", 2, "Error: invalid http_headers: *"},
      {"http_headers", R"({"ftp://x":{"A":"b"}})", 2, "Error: invalid http_headers: *"},
      {"Limit", "3", 2, "Error: unknown key: Limit (valid: backend, searxng_url, *"},
  };
  for (const auto& c : cases) {
    // Taken anew on each pass, because an accepted case changes the file that the next refusal
    // must leave alone.
    std::string before = quarn::lib::base::ReadFile(Path()).value_or("");
    // "--" ends the flags, so that a value may start with "-".
    BinaryResult r = Quarn({"config", "set", "--", c.key, c.value});
    EXPECT_EQ(r.exit_code, c.code) << c.key << "=" << c.value << ": " << r.err;
    // The star is cut off before comparing: "Error: invalid cookie_file: *" accepts any message
    // that starts with "Error: invalid cookie_file: ". This suits messages whose tail comes from a
    // parser or the system.
    if (c.err.ends_with("*")) {
      EXPECT_TRUE(r.err.starts_with(c.err.substr(0, c.err.size() - 1)))
          << c.key << "=" << c.value << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.key << "=" << c.value;
    }
    if (c.code != 0) {
      EXPECT_EQ(quarn::lib::base::ReadFile(Path()).value_or(""), before) << c.key << "=" << c.value;
    }
  }
  // What the accepted values stored.
  std::string file = quarn::lib::base::ReadFile(Path()).value_or("");
  // Values are stored in normal form, not as typed: " brave " loses its spaces, " Complete "
  // becomes "complete", and "Scrape, search" is lowered and put in the fixed tool order, search
  // before scrape.
  for (const char* want : {"\"backend\": \"brave\"", "\"docs_backend\": \"local\"",
                           "\"mcp_tools\": [\n    \"search\",\n    \"scrape\"\n  ]",
                           "\"user_agent\": \"Agent/1\"", "\"extract_mode\": \"complete\"",
                           "\"limit\": 7", "\"cache_ttl\": \"1h30m\"", "\"searxng_url\": \"\""}) {
    EXPECT_NE(file.find(want), std::string::npos) << want << "\n" << file;
  }
  // Setting an empty map removes the member altogether instead of storing an empty object.
  EXPECT_EQ(file.find("http_headers"), std::string::npos) << file;
  // An empty tool list clears the key and the display shows all six again.
  EXPECT_EQ(Quarn({"config", "set", "mcp_tools", ""}).exit_code, 0);
  EXPECT_NE(Quarn({"config"}).out.find("\"crawl\",\n    \"tag\"\n  ]"), std::string::npos);

  // The unknown-key list: every settable key in validation order.
  EXPECT_EQ(ValidKeys(), GoldenKeys());
}

// `config` is refused while the configuration does not load; `config set`
// reads the file alone, so it repairs what the environment or a bad header
// map broke, and refuses a file that is not JSON without writing.
TEST_F(ConfigCommand, SetRepairsABrokenConfiguration) {
  ASSERT_EQ(Quarn({"config", "init"}).exit_code, 0);
  // The file is valid at this point, so the failure of config comes from the variable alone.
  home.Set("QUARN_LIMIT", "abc");
  EXPECT_EQ(Quarn({"config"}).exit_code, 2);
  BinaryResult set = Quarn({"config", "set", "limit", "4"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(quarn::lib::base::ReadFile(Path()).value_or("").find("\"limit\": 4"),
            std::string::npos);
  // Cleared so that the next failures can only come from the file.
  home.Unset("QUARN_LIMIT");

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the program reads it. Writing directly also bypasses the checks of config set.
  std::ofstream(Path()) << R"({"http_headers":{"not an origin":{"A":"b"}}})";
  BinaryResult gated = Quarn({"config"});
  EXPECT_EQ(gated.exit_code, 2);
  EXPECT_TRUE(gated.err.starts_with("Error: invalid configuration:\nhttp_headers: ")) << gated.err;
  EXPECT_EQ(Quarn({"config", "set", "http_headers", "{}"}).exit_code, 0);
  EXPECT_EQ(Quarn({"config"}).exit_code, 0);

  // A value of the wrong type blocks every command but a set of its own key;
  // a set of another key leaves the file as it was.
  const std::string typed = R"({"limit":"five","backend":"exa"})";
  std::ofstream(Path()) << typed;
  EXPECT_EQ(Quarn({"config"}).exit_code, 2);
  BinaryResult other = Quarn({"config", "set", "cache_ttl", "1h"});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(other.err.find("limit must be a whole number, not a string"), std::string::npos)
      << other.err;
  EXPECT_EQ(quarn::lib::base::ReadFile(Path()).value_or(""), typed);
  // Replacing the offending key is allowed, and the other members must survive the rewrite, so
  // backend is still "exa" afterwards.
  BinaryResult own = Quarn({"config", "set", "limit", "7"});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  const std::string repaired = quarn::lib::base::ReadFile(Path()).value_or("");
  EXPECT_NE(repaired.find("\"limit\": 7"), std::string::npos) << repaired;
  EXPECT_NE(repaired.find("\"backend\": \"exa\""), std::string::npos) << repaired;
  EXPECT_EQ(Quarn({"config"}).exit_code, 0);

  // With unparsable text there are no members to keep, so even a set of limit is refused and the
  // bytes stay as they were.
  const std::string broken = "{\"limit\": ";
  std::ofstream(Path()) << broken;
  BinaryResult refused = Quarn({"config", "set", "limit", "4"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(refused.err.starts_with("Error: invalid configuration:\nconfig file " + Path()))
      << refused.err;
  EXPECT_EQ(quarn::lib::base::ReadFile(Path()).value_or(""), broken);
}

TEST_F(ConfigCommand, UnwritableFolderIsAClearErrorAndLeavesNothing) {
  // A folder that cannot be made (its parent is a file), and one that is
  // not writable even by root.
  std::string file = dir.WriteFile("plain", "x");
  // The path runs through a regular file, so creating the folder fails whoever runs the test. Exit
  // code 1 marks a failed save, as opposed to 2 for a refused value and 5 for an existing file.
  home.Set("QUARN_CONFIG", file + "/quarn/config.json");
  BinaryResult init = Quarn({"config", "init"});
  EXPECT_EQ(init.exit_code, 1);
  EXPECT_EQ(init.err, "Error: cannot save config " + file + "/quarn/config.json: mkdir " + file +
                          ": not a directory\n");
  EXPECT_EQ(quarn::lib::base::ReadFile(file).value_or(""), "x");

  // Skipped on systems without a proc file system.
  if (fs::is_directory("/proc/self")) {
    home.Set("QUARN_CONFIG", "/proc/self/quarn-config.json");
    BinaryResult set = Quarn({"config", "set", "limit", "3"});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_TRUE(set.err.starts_with("Error: cannot save config /proc/self/quarn-config.json: "))
        << set.err;
  }
  // A write that fails part-way leaves neither a new file nor a stray one.
  TempDir target;
  std::string cfg = target.Join("config.json");
  home.Set("QUARN_CONFIG", cfg);
  ASSERT_EQ(Quarn({"config", "init"}).exit_code, 0);
  std::string before = quarn::lib::base::ReadFile(cfg).value_or("");
  // Without the write bit no entry can be created, renamed or removed in this folder, although
  // config.json can still be read.
  fs::permissions(target.Path(), fs::perms::owner_read | fs::perms::owner_exec);
  BinaryResult ro = Quarn({"config", "set", "limit", "3"});
  // Restored before any check, so that the folder can be emptied again whatever the outcome.
  fs::permissions(target.Path(), fs::perms::owner_all);
  if (ro.exit_code != 0) {  // root writes anyway
    EXPECT_EQ(ro.exit_code, 1);
    EXPECT_TRUE(ro.err.starts_with("Error: cannot save config " + cfg + ": ")) << ro.err;
    EXPECT_EQ(quarn::lib::base::ReadFile(cfg).value_or(""), before);
  }
  // Only config.json may remain, whether the write succeeded or failed; a leftover temporary file
  // would make this 2.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.Path())) entries++;
  EXPECT_EQ(entries, 1u);
}

// Distinctive values for every secret key, in the file and in the
// environment; no output of config or config set, and no refusal, shows one.
TEST_F(ConfigCommand, SecretsNeverAppear) {
  std::vector<std::string> secret_keys;
  // The keys come from the program's own list, so a new secret key is covered without a change
  // here as long as its name has one of these endings.
  for (const auto& k : ValidKeys()) {
    if (k.ends_with("_api_key") || k.ends_with("_api_keys") || k.ends_with("_token"))
      secret_keys.push_back(k);
  }
  // Without this floor an empty list would plant almost nothing and let the test pass.
  ASSERT_GE(secret_keys.size(), 20u);
  std::vector<std::string> planted;
  std::vector<BinaryResult> outputs;
  // Each value is recorded as it is made, so the final scan knows all of them. The number keeps
  // them distinct: key "brave_api_key" with 0 gives "Zq0SECRETbrave_api_keyXv", and a leak thus
  // points to the step that caused it.
  auto plant = [&](const std::string& key, int n) {
    std::string v = "Zq" + std::to_string(n) + "SECRET" + key + "Xv";
    planted.push_back(v);
    return v;
  };
  int n = 0;
  for (const auto& key : secret_keys) {
    std::string v = plant(key, n++);
    // Of the three endings only "_api_keys" ends in "s", so that letter tells list keys from
    // single ones. A list gets the value twice, the second time with a leading space.
    std::string value = key.ends_with("s") ? "[\"" + v + "\", \" " + v + "\"]" : v;
    outputs.push_back(Quarn({"config", "set", key, value}));
    EXPECT_EQ(outputs.back().exit_code, 0) << key;
    // Refusals that carry the value.
    if (key.ends_with("s")) {
      // Three malformed shapes, each with a fresh secret: an unterminated string, an object in
      // place of an array, and a bare word. A parser message that quoted its input would reveal
      // it.
      outputs.push_back(Quarn({"config", "set", key, "[\"" + plant(key, n++)}));
      outputs.push_back(Quarn({"config", "set", key, "{\"" + plant(key, n++) + "\":1}"}));
      outputs.push_back(Quarn({"config", "set", key, "[" + plant(key, n++) + "]"}));
    }
  }
  std::string header = plant("header", n++);
  outputs.push_back(Quarn(
      {"config", "set", "http_headers", "{\"https://a.example\":{\"X-Key\":\"" + header + "\"}}"}));
  EXPECT_EQ(outputs.back().exit_code, 0) << outputs.back().err;
  outputs.push_back(Quarn({"config", "set", "http_headers",
                           "{\"https://a.example\":{\"X-Key\":\"" + plant("bad", n++) + "\n\"}}"}));
  outputs.push_back(Quarn({"config", "set", "http_headers", "[\"" + plant("shape", n++) + "\"]"}));
  outputs.push_back(Quarn({"config"}));
  // These checks show that the stored secrets did reach the display, as a count, a source and a
  // header name, so their absence from the output means something.
  EXPECT_NE(outputs.back().out.find("\"brave_api_keys_count\": 2"), std::string::npos);
  EXPECT_NE(outputs.back().out.find("\"github_token_source\": \"config\""), std::string::npos);
  EXPECT_NE(outputs.back().out.find("\"X-Key\""), std::string::npos);

  // Environment values over them, and a file broken after them.
  home.Set("QUARN_EXA_API_KEY", plant("env", n++));
  home.Set("QUARN_HTTP_HEADERS",
           "{\"https://b.example\":{\"X-Env\":\"" + plant("envheader", n++) + "\"}}");
  // An override entry has a "previous" field, as the limit did in the discovery test, so this is
  // where the replaced key from the file could slip out.
  outputs.push_back(Quarn({"config"}));
  EXPECT_NE(outputs.back().out.find("\"var\": \"QUARN_EXA_API_KEY\""), std::string::npos);
  outputs.push_back(Quarn({"config", "set", "limit", "3"}));
  // The line break arrives as raw characters inside the JSON string, so the configuration fails to
  // load while the rejected text carries a secret.
  home.Set("QUARN_HTTP_HEADERS",
           "{\"https://b.example\":{\"X-Env\":\"" + plant("envbad", n++) + "\r\n\"}}");
  outputs.push_back(Quarn({"config"}));
  EXPECT_EQ(outputs.back().exit_code, 2);
  std::string file = quarn::lib::base::ReadFile(Path()).value_or("");
  // Dropping the last four characters removes the closing brace, so the file no longer parses
  // although it is full of secrets. The variable keeps the uncut text for the check below.
  std::ofstream(Path()) << file.substr(0, file.size() - 4);
  outputs.push_back(Quarn({"config", "set", "limit", "4"}));
  EXPECT_EQ(outputs.back().exit_code, 2);

  // The file keeps them (it is where they live); nothing else shows them.
  EXPECT_NE(file.find(planted.front()), std::string::npos);
  // Runs last because it pairs every collected output with every planted value, on both streams.
  for (const auto& r : outputs) {
    for (const auto& v : planted) {
      EXPECT_EQ(r.out.find(v), std::string::npos) << v << " in\n" << r.out;
      EXPECT_EQ(r.err.find(v), std::string::npos) << v << " in\n" << r.err;
    }
  }
}

// Every "quarn config set KEY ..." hint in the program's texts is a command
// that works.
TEST_F(ConfigCommand, EverySetupHintWorks) {
  // The space after the key means a value must follow, and the lower-case start skips placeholders
  // such as KEY. "quarn config set browser chrome" yields "browser".
  const std::regex hint(R"(quarn config set ([a-z][a-z0-9_]*) )");
  // Finds keys passed to these three functions as string literals. The match may cross line breaks
  // but not a semicolon, so it stays within one statement, and the literal must contain an
  // underscore: from the arguments "Brave", "brave_api_key" it takes the second.
  const std::regex keyed(
      R"((keyNotSetDetail|keyRejectedDetail|keyedProbeVerdict)\([^;]*?"([a-z0-9]+_[a-z0-9_]+)\")");
  // A set, because the same hint may occur in several sources and needs only one run.
  std::set<std::string> keys;
  for (auto it = fs::recursive_directory_iterator(QUARN_SOURCE_DIR);
       it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with(".") || name.starts_with("build") ||
                               name == "node_modules" || name == "tests")) {
      // Must be called before the iterator advances, or the walk would enter the folder; continue
      // then moves to the next entry.
      it.disable_recursion_pending();
      continue;
    }
    std::string p = it->path().string();
    if (!it->is_regular_file() || p.ends_with("_test.cpp")) continue;
    if (!p.ends_with(".cpp") && !p.ends_with(".h")) continue;
    std::string text = quarn::lib::base::ReadFile(p).value_or("");
    // The inner iterator hides the directory iterator for this loop only. It refers into text,
    // which must therefore stay unchanged until the loop ends.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), hint);
         it != std::sregex_iterator(); ++it)
      keys.insert((*it)[1]);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), keyed);
         it != std::sregex_iterator(); ++it)
      keys.insert((*it)[2]);
  }
  // Guards against patterns that have stopped matching the sources, since an empty set would pass
  // the loops below without testing anything.
  ASSERT_GE(keys.size(), 10u);
  ASSERT_TRUE(keys.contains("brave_api_key") && keys.contains("browser")) << keys.size();
  for (const auto& key : keys) {
    // Each value has to pass the check of its key: a known browser name, a URL, or any text for
    // the rest. A hinted key with stricter rules needs a branch of its own.
    std::string value = key == "browser"        ? "chrome"
                        : key.ends_with("_url") ? "http://127.0.0.1:1"
                                                : "hint-value";
    BinaryResult r = Quarn({"config", "set", key, value});
    EXPECT_EQ(r.exit_code, 0) << key << ": " << r.err;
  }
  BinaryResult show = Quarn({"config"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  for (const auto& key : keys) {
    // A secret shows only as a flag, so brave_api_key is looked for as "brave_api_key_set": true,
    // while browser appears under its own name with a string value. Either form proves that the
    // hint took effect.
    bool shown = show.out.find("\"" + key + "_set\": true") != std::string::npos ||
                 show.out.find("\"" + key + "\": \"") != std::string::npos;
    EXPECT_TRUE(shown) << key;
  }
}

}  // namespace
