// End-to-end tests of quarn scrape, quarn extract and quarn tag: the built
// executable against a loopback site, with its own home, cache and tag
// index in a temporary folder.
#include "lib/testkit/e2e.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "extract/post.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/testkit/binary.h"
#include "lib/testkit/server.h"
#include "lib/testkit/spawn.h"

namespace {

namespace fs = std::filesystem;
namespace json = quarn::lib::json;
using quarn::lib::testkit::BinaryOptions;
using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;
using quarn::lib::testkit::LoopbackServer;
using quarn::lib::testkit::MCPSession;
using quarn::lib::testkit::Reply;
using quarn::lib::testkit::SpawnedProcess;

std::string CorpusPage(const std::string& name) {
  return quarn::lib::base::ReadFile(fs::path(QUARN_CORPUS_DIR) / "readability-test-pages" / name /
                                    "source.html")
      .value_or("");
}

// The words figure as the command counts it.
size_t Words(std::string_view s) {
  return quarn::extract::WordCount(s);
}

const char* kShortPage =
    "<html><head><title>Short page</title></head><body><article><h1>Coffee notes</h1>"
    "<p>Grinding beans right before brewing keeps the aroma that makes a cup worth "
    "drinking, and a burr grinder gives an even size.</p><p>Water just off the boil "
    "extracts the oils without burning them.</p></article></body></html>";

const char* kSlowPage =
    "<html><head><title>Slow page</title></head><body><article><h1>Tea notes</h1>"
    "<p>Green tea wants cooler water than black tea, and a short steep keeps it from "
    "turning bitter in the cup.</p></article></body></html>";

// A valid PDF of one empty page: nothing to extract.
std::string EmptyPDF() {
  const char* objs[] = {"<< /Type /Catalog /Pages 2 0 R >>",
                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (int k = 0; k < 3; k++) {
    offsets.push_back(out.size());
    out += std::to_string(k + 1) + " 0 obj\n" + objs[k] + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.Get("/article", Reply::Html(CorpusPage("001")));
    srv.Get("/short", Reply::Html(kShortPage));
    srv.Get("/slow", Reply::Html(kSlowPage).Slow(32, std::chrono::milliseconds(40)));
    srv.Get("/missing", Reply::Status(404, "not here"));
    srv.Get("/gone", Reply::Status(410, "gone"));
    srv.Get("/broken", Reply::Status(500, "broken"));
    Reply pdf;
    pdf.body = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
    pdf.content_type = "application/pdf";
    srv.Get("/doc.pdf", pdf);
    pdf.body = EmptyPDF();
    srv.Get("/empty.pdf", pdf);
    Reply png;
    png.body = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    png.content_type = "image/png";
    srv.Get("/image.png", png);
    srv.Get("/llms.txt", Reply::Text("# Site\n\n- [Docs](/docs): the documentation\n"));
    srv.Get("/", Reply::Html(kShortPage));
  }

  std::vector<std::string> Env() const { return dir.Env(); }

  BinaryResult Run(const std::vector<std::string>& args,
                   std::optional<std::string> in = std::nullopt) const {
    return dir.Run(args, {}, std::move(in));
  }

  std::string U(const std::string& path) const { return srv.Url(path); }

  E2EEnv dir;
  LoopbackServer srv;
};

json::Value ParseJSON(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// ---- scrape: one URL ----

TEST_F(PageCommands, SingleURLStyles) {
  BinaryResult plain = Run({"scrape", U("/article")});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::string head = "---\nurl: " + U("/article") + "\ntitle: ";
  ASSERT_TRUE(plain.out.starts_with(head)) << plain.out;
  size_t body_at = plain.out.find("\n---\n", head.size()) + 5;
  std::string body = plain.out.substr(body_at, plain.out.size() - body_at - 1);
  EXPECT_NE(plain.out.find("\nwords: " + std::to_string(Words(body)) + "\n---\n"),
            std::string::npos);
  EXPECT_TRUE(plain.out.ends_with("\n"));

  BinaryResult js = Run({"scrape", U("/article"), "--json"});
  ASSERT_EQ(js.exit_code, 0) << js.err;
  json::Value page = ParseJSON(js.out);
  ASSERT_TRUE(page.IsObject());
  EXPECT_EQ(page.GetString("url"), U("/article"));
  EXPECT_EQ(page.GetString("markdown"), body);
  EXPECT_FALSE(page.Find("fetched_url"));
  EXPECT_TRUE(js.out.ends_with("}\n"));
}

// A title that YAML would misread is quoted in the front matter.
TEST_F(PageCommands, FrontMatterQuotesATitleThatNeedsIt) {
  srv.Get("/guide", Reply::Html(std::string(kShortPage)
                                    .replace(std::string(kShortPage).find("Short page"), 10,
                                             "Python: A Guide #1")));
  BinaryResult r = Run({"scrape", U("/guide")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("---\nurl: " + U("/guide") + "\ntitle: \"Python: A Guide #1\"\n"))
      << r.out;
}

TEST_F(PageCommands, MaxCharsTrimAndRaw) {
  BinaryResult full = Run({"scrape", U("/short"), "--json"});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  std::string md = *ParseJSON(full.out).GetString("markdown");
  ASSERT_GT(md.size(), 10u);

  BinaryResult cut = Run({"scrape", U("/short"), "--max-chars", "10"});
  ASSERT_EQ(cut.exit_code, 0) << cut.err;
  std::string printed = md.substr(0, 10) + "\n\n[truncated]";
  EXPECT_TRUE(cut.out.ends_with("---\n" + printed + "\n")) << cut.out;
  EXPECT_NE(cut.out.find("words: " + std::to_string(Words(printed)) + "\n"), std::string::npos);

  for (std::string off : {"0", "-3"}) {
    BinaryResult whole = Run({"scrape", U("/short"), "--json", "--max-chars", off});
    EXPECT_EQ(ParseJSON(whole.out).GetString("markdown"), md) << off;
  }

  BinaryResult trimmed = Run({"scrape", U("/short"), "--json", "--trim"});
  std::string stripped = *ParseJSON(trimmed.out).GetString("markdown");
  EXPECT_EQ(stripped.find('#'), std::string::npos) << stripped;

  // The cut moves back before a tag it would split.
  BinaryResult raw = Run({"scrape", U("/short"), "--raw", "--max-chars", "15"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_EQ(raw.out, "<html><head>\n\n[truncated]\n");

  BinaryResult raw_js = Run({"scrape", U("/short"), "--raw", "--json"});
  json::Value rec = ParseJSON(raw_js.out);
  EXPECT_EQ(rec.GetString("raw_html"), kShortPage);
  EXPECT_EQ(rec.GetString("source"), "http");
  EXPECT_EQ(rec.GetString("title"), "Short page");

  BinaryResult raw_plain = Run({"scrape", U("/short"), "--raw"});
  EXPECT_EQ(raw_plain.out, std::string(kShortPage) + "\n");
}

TEST_F(PageCommands, SingleURLFailures) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the start of the error text
  } cases[] = {
      {{"scrape", U("/missing")}, 3, "scrape failed: HTTP 404 for " + U("/missing")},
      {{"scrape", U("/gone")}, 3, "scrape failed: HTTP 410 for " + U("/gone")},
      {{"scrape", U("/broken")}, 4, "scrape failed: HTTP 500 for " + U("/broken")},
      {{"scrape", "ftp://example.com/x"}, 2, "invalid URL: only absolute http and https"},
      // A port out of range is as invalid as one that is not a number.
      {{"scrape", "http://127.0.0.1:65536/x"}, 2, "invalid URL: only absolute http and https"},
      {{"scrape", "http://127.0.0.1:-1/x"}, 2, "invalid URL: only absolute http and https"},
      {{"scrape", U("/short"), "--user-agent", "agent\r\nX-Injected: 1"},
       2,
       "invalid user_agent: user_agent must not contain control characters"},
      {{"scrape", U("/image.png")},
       4,
       "scrape failed: unsupported content type \"image/png\" for " + U("/image.png")},
      {{"scrape", U("/doc.pdf"), "--raw"}, 2, "raw output is not supported for PDF documents"},
      {{"scrape", U("/short"), "--select", "nav"}, 3, "no elements matched selector"},
      // A selector that does not compile is invalid input, refused before
      // the page is fetched.
      {{"scrape", U("/never"), "--select", "a["}, 2, "selector extraction failed: "},
      {{"scrape", U("/short"), "--force-browser"},
       5,
       "--force-browser: no browser configured; install the chromium package, then run: quarn "
       "config set browser chromium"},
      {{"scrape", "--raw", "--select", "x"},
       2,
       "--raw cannot be combined with --select (select is extraction-oriented)"},
      {{"scrape", "--raw", "--trim"},
       2,
       "--raw cannot be combined with --trim (trim is markdown-specific)"},
      {{"scrape", U("/short"), "--tag", ""}, 2, "tag name must not be empty or padded with spaces"},
      {{"scrape", U("/short"), "--cookie-file", dir.Join("none.txt")}, 5, "invalid cookie_file: "},
      // A device is refused, not read until memory runs out.
      {{"scrape", U("/short"), "--cookie-file", "/dev/zero"},
       5,
       "invalid cookie_file: cookie file: open /dev/zero: not a regular file"},
  };
  for (const auto& c : cases) {
    BinaryResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[1] << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: " + c.err)) << r.err;
    EXPECT_EQ(r.out, "") << c.args[1];
  }
  EXPECT_EQ(srv.RequestsTo("/never").size(), 0u);

  BinaryResult textless = Run({"scrape", U("/empty.pdf")});
  EXPECT_EQ(textless.exit_code, 5) << textless.err;
  EXPECT_TRUE(textless.err.starts_with("Error: scrape failed: ")) << textless.err;
  EXPECT_TRUE(textless.err.ends_with(
      "; hint: configure external_pdf_to_md_converter_command with an OCR-capable converter\n"))
      << textless.err;
}

// A quarn installed without its PDF reader says so, and where it looked.
TEST_F(PageCommands, MissingPDFReaderIsNamed) {
  const fs::path lone = fs::path(dir.Path()) / "bin" / "quarn";
  fs::create_directories(lone.parent_path());
  fs::copy_file(quarn::lib::testkit::QuarnBinary(), lone);
  BinaryOptions o = dir.Options();
  BinaryResult r = quarn::lib::testkit::RunBinary(lone.string(), {"scrape", U("/doc.pdf")}, o);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.err, "Error: scrape failed: PDF extraction failed for " + U("/doc.pdf") +
                       ": the PDF reader is missing: quarn-pdf-worker was looked for at " +
                       (lone.parent_path() / "quarn-pdf-worker").string() +
                       " (install it beside quarn, or set external_pdf_to_md_converter_command)\n");
}

TEST_F(PageCommands, SelectorPath) {
  BinaryResult r = Run({"scrape", U("/short"), "--select", "h1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("---\n# Coffee notes\n")) << r.out;
  // In a batch the selector path warns with the classified text.
  BinaryResult batch = Run({"scrape", U("/short"), U("/missing"), "--select", "h1"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_TRUE(batch.err.starts_with("warn: scrape failed: ")) << batch.err;
  EXPECT_NE(batch.err.find("HTTP 404 for " + U("/missing") + "\n"), std::string::npos);
  EXPECT_EQ(srv.RequestsTo("/llms.txt").size(), 0u);
}

TEST_F(PageCommands, LLMSTxtForBareDomain) {
  BinaryResult r = Run({"scrape", srv.BaseUrl(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  json::Value page = ParseJSON(r.out);
  EXPECT_EQ(page.GetString("title"), "llms.txt");
  EXPECT_EQ(page.GetString("url"), srv.BaseUrl());
  EXPECT_EQ(page.GetString("markdown"), "# Site\n\n- [Docs](/docs): the documentation\n");
  EXPECT_EQ(srv.RequestsTo("/").size(), 0u);

  // The probe stays off with --no-llms-txt, --force-browser, --raw and --select.
  srv.ClearRequests();
  BinaryResult page_run = Run({"scrape", srv.Url("/"), "--no-llms-txt", "--json"});
  ASSERT_EQ(page_run.exit_code, 0) << page_run.err;
  EXPECT_EQ(ParseJSON(page_run.out).GetString("title"), "Short page");
  EXPECT_EQ(srv.RequestsTo("/").size(), 1u) << "the llms.txt page was not cached";
  Run({"scrape", srv.Url("/"), "--raw"});
  Run({"scrape", srv.Url("/"), "--select", "h1"});
  EXPECT_EQ(srv.RequestsTo("/llms.txt").size(), 0u);
}

// A host with non-ASCII letters is asked for by its ASCII form (the
// *.localhost names reach the loopback without a lookup), and the page
// keeps the address as the user wrote it; so does a link followed in a crawl.
TEST_F(PageCommands, InternationalisedHostNames) {
  const std::string port = std::to_string(srv.Port());
  const std::string idn = "http://caf\u00e9.localhost:" + port;
  srv.Get("/hub", Reply::Html("<html><head><title>Hub</title></head><body><p><a href=\"" + idn +
                              "/short?q=\u00fc\">short</a></p></body></html>"));
  BinaryResult r = Run({"scrape", idn + "/short", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ParseJSON(r.out).GetString("url"), idn + "/short");
  auto reqs = srv.RequestsTo("/short");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Host"), "xn--caf-dma.localhost:" + port);

  srv.ClearRequests();
  BinaryResult crawl = Run({"crawl", idn + "/hub", "--depth", "1", "--no-cache"});
  ASSERT_EQ(crawl.exit_code, 0) << crawl.err;
  reqs = srv.RequestsTo("/short");
  ASSERT_EQ(reqs.size(), 1u) << crawl.out << crawl.err;
  EXPECT_EQ(reqs[0].target, "/short?q=%C3%BC");
}

// Opens the MCP session: initialize (id 1) answered, then initialized.
void Initialize(MCPSession& s) {
  ASSERT_TRUE(s.Started());
  s.Send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_NE(s.ReadLineWith(R"("id":1)", std::chrono::seconds(30)), "");
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// Every file below the folder, read whole.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.emplace_back(e.path().string(), quarn::lib::base::ReadFile(e.path()).value_or(""));
  return out;
}

// An address with a password: the request sends it, and nothing printed,
// answered or stored shows it; each place shows the address as "alice:***@".
TEST_F(PageCommands, PasswordInAnAddressIsNeitherShownNorStored) {
  const std::string secret = "S3cr3tPW";
  const std::string host = "127.0.0.1:" + std::to_string(srv.Port());
  auto with = [&](const std::string& path) { return "http://alice:" + secret + "@" + host + path; };
  const std::string shown = "alice:***@" + host;
  srv.Get("/hub", Reply::Html("<html><head><title>Hub</title></head><body><p><a href=\"/short\">"
                              "short</a> <a href=\"/missing\">gone</a></p></body></html>"));
  // Each run's output names the address, as "alice:***@" only.
  const std::vector<std::string> runs[] = {
      {"scrape", with("/short")},
      {"scrape", with("/short"), "--json", "--no-cache"},
      {"scrape", with("/article"), "--tag", "read"},
      {"scrape", with("/missing")},
      {"scrape", "http://alice:" + secret + "@" + host + ":1/x"},
      {"crawl", with("/hub"), "--depth", "1"},
      {"crawl", with("/hub"), "--depth", "1", "--json"},
      {"tag", "add", "read", with("/short"), with("/hub")},
      {"tag", "add", "read", "ftp://alice:" + secret + "@" + host + "/x"},
      {"tag", "show", "read"},
      {"tag", "show", "read", "--json"},
      {"tag", "remove", "read", with("/short"), with("/nowhere")},
  };
  for (const auto& args : runs) {
    BinaryResult got = Run(args);
    const std::string said = got.out + got.err;
    EXPECT_EQ(said.find(secret), std::string::npos) << args[0] << " " << args[1] << ": " << said;
    EXPECT_NE(said.find("alice:***@"), std::string::npos)
        << args[0] << " " << args[1] << ": " << said;
  }
  BinaryResult extracted = Run({"extract", "--url", with("/page")}, std::string(kShortPage));
  EXPECT_EQ(extracted.out.find(secret), std::string::npos) << extracted.out;
  EXPECT_NE(extracted.out.find("url: http://" + shown + "/page"), std::string::npos)
      << extracted.out << extracted.err;

  // What the tag holds after the removal, shown as stored.
  BinaryResult show = Run({"tag", "show", "read", "--json"});
  EXPECT_NE(show.out.find(shown + "/hub"), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find(shown + "/short"), std::string::npos) << show.out;

  // The password went out with the requests, the cached crawl's included.
  auto reqs = srv.RequestsTo("/short");
  ASSERT_FALSE(reqs.empty());
  for (const auto& q : reqs) EXPECT_EQ(q.Header("Authorization"), "Basic YWxpY2U6UzNjcjN0UFc=");
  srv.ClearRequests();
  ASSERT_EQ(Run({"crawl", with("/hub"), "--depth", "1"}).exit_code, 0);
  for (const auto& q : srv.Requests())
    EXPECT_EQ(q.Header("Authorization"), "Basic YWxpY2U6UzNjcjN0UFc=") << q.target;

  // Another password for the same address is its own cache entry.
  srv.ClearRequests();
  BinaryResult other = Run({"scrape", "http://alice:0therPW@" + host + "/short"});
  EXPECT_EQ(other.exit_code, 0) << other.err;
  reqs = srv.RequestsTo("/short");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic YWxpY2U6MHRoZXJQVw==");

  // MCP answers: a scrape, a crawl, a bookmark and the tag shown.
  MCPSession s(quarn::lib::testkit::QuarnBinary(), Env(), dir.Path());
  ASSERT_NO_FATAL_FAILURE(Initialize(s));
  const std::string calls[] = {
      R"({"name":"scrape","arguments":{"url":")" + with("/short") + R"(","no_cache":true}})",
      R"({"name":"scrape","arguments":{"url":")" + with("/missing") + R"("}})",
      R"({"name":"scrape","arguments":{"url":"http://alice:)" + secret + "@" + host + R"(:1/x"}})",
      R"({"name":"crawl","arguments":{"url":")" + with("/hub") + R"(","depth":1}})",
      R"({"name":"tag","arguments":{"operation":"add","tag":"mcp","urls":[")" + with("/short") +
          R"("]}})",
      R"({"name":"tag","arguments":{"operation":"show","tag":"mcp"}})",
  };
  int id = 10;
  for (const auto& call : calls) {
    const std::string want = "\"id\":" + std::to_string(++id);
    s.Send(R"({"jsonrpc":"2.0",)" + want + R"(,"method":"tools/call","params":)" + call + "}");
    std::string answer = s.ReadLineWith(want, std::chrono::seconds(60));
    ASSERT_NE(answer, "") << call;
    EXPECT_EQ(answer.find(secret), std::string::npos) << answer.substr(0, 400);
    EXPECT_NE(answer.find("alice:***@"), std::string::npos) << answer.substr(0, 400);
  }

  // Nothing kept on disk holds it: cache.db, tags.db and what else was written.
  for (const auto& [path, data] : FilesBelow(dir.Path()))
    EXPECT_EQ(data.find(secret), std::string::npos) << path;
}

TEST_F(PageCommands, UserAgentFlagOverridesConfig) {
  dir.extra.push_back("QUARN_USER_AGENT=configured-agent/1.0");
  auto agent_of = [&](std::vector<std::string> args) {
    srv.ClearRequests();
    args.insert(args.begin(), {"scrape", U("/short"), "--no-cache"});
    BinaryResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto reqs = srv.RequestsTo("/short");
    return reqs.empty() ? std::string() : reqs[0].Header("User-Agent");
  };
  EXPECT_EQ(agent_of({}), "configured-agent/1.0");
  EXPECT_EQ(agent_of({"--user-agent", "flag-agent/2"}), "flag-agent/2");
  // Given explicitly but empty, the flag clears the configured agent.
  EXPECT_TRUE(agent_of({"--user-agent", ""}).starts_with("quarn/"));
}

// Starts quarn, waits until the server holds its n-th request, interrupts it
// and returns the exit code.
int InterruptedRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const LoopbackServer& srv, const std::string& dir,
                   const std::string& out_path = "/dev/null", size_t n = 1) {
  return quarn::lib::testkit::InterruptedRun(quarn::lib::testkit::QuarnBinary(), args,
                                             {.env = env, .dir = dir, .stdout_path = out_path}, srv,
                                             n);
}

TEST_F(PageCommands, InterruptEndsTheFetch) {
  srv.Get("/held", Reply::Html(kSlowPage).StallHeaders());
  // One URL: the cancelled fetch is the command's error.
  EXPECT_EQ(InterruptedRun({"scrape", U("/held"), "--no-cache"}, Env(), srv, dir.Path()), 6);
  srv.Release();
  srv.ClearRequests();
  // A batch prints the pages that completed, then ends as cancelled.
  std::string out = dir.Join("batch.out");
  EXPECT_EQ(InterruptedRun(
                {"scrape", U("/short"), U("/held"), U("/held"), "--no-cache", "--concurrency", "1"},
                Env(), srv, dir.Path(), out, 2),
            6);
  srv.Release();
  std::string text = quarn::lib::base::ReadFile(out).value_or("");
  EXPECT_TRUE(text.starts_with("---\nurl: " + U("/short") + "\n")) << text;
  EXPECT_EQ(text.find(U("/held")), std::string::npos) << text;
}

// A page that keeps the extractor busy for a long time: every strategy
// parses it, and links and paragraphs make each pass slow.
std::string HostilePage() {
  std::string page = "<html><body><div>";
  page.reserve(9 << 20);
  while (page.size() < (8u << 20)) page += "<p><a href=/x>x</a> <!--c--> y";
  return page;
}

// How far a running quarn has come, as seen from outside through /proc.
enum class Stage {
  kHandlesSignals,  // its SIGINT and SIGTERM handlers are installed
  kReadItsInput,    // it has read its whole standard input
};

// True when pid has reached stage; input_size is the size of its stdin.
bool Reached(pid_t pid, Stage stage, size_t input_size) {
  std::string proc = "/proc/" + std::to_string(pid);
  if (stage == Stage::kHandlesSignals) {
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigCgt:")) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      unsigned long long want = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (caught & want) == want;
    }
    return false;
  }
  std::ifstream info(proc + "/fdinfo/0");
  for (std::string line; std::getline(info, line);)
    if (line.starts_with("pos:")) return std::stoull(line.substr(4)) >= input_size;
  return false;
}

// Starts quarn with stdin from a file, waits until it has reached stage (at
// most a minute, whatever the build's speed), then after a further delay
// sends sig and returns the exit code (see SpawnedProcess::WaitExit); -3 when it never
// reached the stage.
int SignalledRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& stdin_path, const std::string& dir, int sig, Stage stage,
                 std::chrono::milliseconds delay) {
  size_t input_size = std::filesystem::file_size(stdin_path);
  SpawnedProcess child(quarn::lib::testkit::QuarnBinary(), args,
                       {.env = env, .dir = dir, .stdin_path = stdin_path});
  if (!child.Started()) return -1;
  bool reached = false;
  for (int k = 0; k < 12000 && !reached; ++k) {
    reached = Reached(child.Pid(), stage, input_size);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(delay);
  child.Signal(sig);
  int code = child.WaitExit();
  return reached ? code : -3;
}

TEST_F(PageCommands, SignalEndsALongExtraction) {
  std::string path = dir.Join("hostile.html");
  { std::ofstream(path, std::ios::binary) << HostilePage(); }
  // Early (as soon as the handlers are in place, while the page is read or
  // prepared) and late (inside the parser or the strategies), by SIGINT and
  // by SIGTERM: the run ends as cancelled.
  struct Case {
    int sig;
    Stage stage;
    int delay_ms;
  };
  for (auto [sig, stage, delay] :
       {Case{SIGINT, Stage::kHandlesSignals, 0}, Case{SIGTERM, Stage::kHandlesSignals, 0},
        Case{SIGINT, Stage::kReadItsInput, 500}, Case{SIGTERM, Stage::kReadItsInput, 500}}) {
    EXPECT_EQ(SignalledRun({"extract"}, Env(), path, dir.Path(), sig, stage,
                           std::chrono::milliseconds(delay)),
              6)
        << sig << " at stage " << int(stage) << " and " << delay << " ms";
  }
}

TEST_F(PageCommands, MCPCancelledScrapeGetsNoAnswer) {
  srv.Get("/hostile", Reply::Html(HostilePage()));
  MCPSession s(quarn::lib::testkit::QuarnBinary(), Env(), dir.Path());
  ASSERT_NO_FATAL_FAILURE(Initialize(s));
  s.Send(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"scrape","arguments":{"url":")" +
      U("/hostile") + R"(","no_cache":true}}})");
  ASSERT_TRUE(srv.WaitForRequests(1, std::chrono::milliseconds(20000)));
  // Let the extraction get going, then cancel the call.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  // The client forgot the id: no answer for it comes, and the session goes
  // on. A call behind it is answered, with no line for id 2 before it.
  s.Send(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tag","arguments":{"operation":"list"}}})");
  std::string next = s.ReadLineWith(R"("id":)", std::chrono::seconds(30));
  EXPECT_TRUE(next.starts_with(R"({"jsonrpc":"2.0","id":3,)")) << next.substr(0, 300);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // room for a stray answer
  s.Send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  EXPECT_EQ(s.ReadLineWith(R"("id":)", std::chrono::seconds(30)),
            R"({"jsonrpc":"2.0","id":4,"result":{}})");
}

// ---- scrape: batches ----

// A batch commits its cache writes in the background: a repeated URL still
// reads the first copy, and every page is in the cache when the run ends.
TEST_F(PageCommands, BatchCachesEveryPageBeforeItEnds) {
  BinaryResult r = Run({"scrape", U("/short"), U("/article"), U("/short"), "--concurrency", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(srv.RequestsTo("/short").size(), 1u);
  BinaryResult again = Run({"scrape", U("/article"), U("/short"), "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(srv.RequestsTo("/short").size(), 1u);
  EXPECT_EQ(srv.RequestsTo("/article").size(), 1u);
}

// A batch prints only once every URL is fetched; a reader that has gone
// ends it at once, quietly, instead of after the whole batch.
TEST_F(PageCommands, BatchEndsWhenItsReaderHasGone) {
  std::string script = "'" + quarn::lib::testkit::QuarnBinary() + "' scrape";
  const int urls = 60;  // about 0.4 s each, one at a time
  for (int k = 0; k < urls; ++k) script += " '" + U("/slow?n=" + std::to_string(k)) + "'";
  script += " --no-cache --concurrency 1 | true; echo \"rc=${PIPESTATUS[0]}\" >&2";
  BinaryOptions o = dir.Options();
  o.timeout = std::chrono::seconds(300);  // a bound on a broken run, not a speed figure
  BinaryResult r = quarn::lib::testkit::RunBinary("/bin/bash", {"-c", script}, o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_TRUE(r.err.ends_with("rc=0\n")) << r.err;
  EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
  EXPECT_LT(srv.RequestsTo("/slow").size(), size_t(urls));
}

TEST_F(PageCommands, BatchKeepsInputOrderAndPositions) {
  std::string slow = Run({"scrape", U("/slow"), "--no-cache"}).out;
  std::string shrt = Run({"scrape", U("/short"), "--no-cache"}).out;
  ASSERT_FALSE(slow.empty());

  // The slow page finishes last but prints first; a failed slot still
  // counts for the blank line before the next page.
  BinaryResult r = Run({"scrape", U("/slow"), U("/missing"), U("/short"), "--no-cache"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, slow + "\n" + shrt);
  EXPECT_EQ(r.err, "warn: HTTP 404 for " + U("/missing") + "\n");

  BinaryResult first_failed = Run({"scrape", U("/missing"), U("/short")});
  EXPECT_EQ(first_failed.out, "\n" + shrt);

  BinaryResult serial = Run({"scrape", U("/slow"), U("/short"), "--concurrency", "1", "--json"});
  json::Value arr = ParseJSON(serial.out);
  ASSERT_EQ(arr.Items().size(), 2u);
  EXPECT_EQ(arr.Items()[0].GetString("title"), "Slow page");
  EXPECT_EQ(arr.Items()[1].GetString("title"), "Short page");

  BinaryResult raw =
      Run({"scrape", U("/short"), U("/slow"), "--raw", "--json", "--max-chars", "15"});
  json::Value raws = ParseJSON(raw.out);
  ASSERT_EQ(raws.Items().size(), 2u);
  EXPECT_EQ(raws.Items()[1].GetString("raw_html"), "<html><head>\n\n[truncated]");
}

// A batch on a terminal keeps a status line while it fetches, cleared
// before its warnings and results; one URL alone shows none.
TEST_F(PageCommands, BatchStatusLineOnATerminal) {
  quarn::lib::testkit::BinaryOptions o = dir.Options();
  o.stderr_terminal = true;
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "scrape");
    return quarn::lib::testkit::RunBinary(quarn::lib::testkit::QuarnBinary(), args, o);
  };
  const std::string erase = "\r\x1b[K";
  BinaryResult batch = run({U("/short"), U("/slow"), U("/missing"), "--json"});
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_NE(batch.err.find(erase + "scrape: "), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find("/3 URLs, "), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find(erase + "warn: "), std::string::npos) << batch.err;
  EXPECT_EQ(ParseJSON(batch.out).Items().size(), 3u);

  BinaryResult one = run({U("/short")});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.err.find('\x1b'), std::string::npos) << one.err;
}

TEST_F(PageCommands, BatchFailures) {
  std::string refused =
      "http://127.0.0.1:" + std::to_string(quarn::lib::testkit::FreeLoopbackPort()) + "/";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_start;
  } cases[] = {
      {"all malformed", {"ftp://a/", "nope"}, 2, "", "Error: invalid URL: "},
      {"malformed and failed", {"ftp://a/", U("/missing")}, 2, "", "Error: invalid URL: "},
      {"raw batch with a PDF",
       {U("/short"), U("/doc.pdf"), "--raw"},
       2,
       "",
       "Error: raw output is not supported for PDF documents"},
      {"forced browser without one",
       {U("/short"), U("/slow"), "--force-browser"},
       5,
       "",
       "Error: --force-browser: no browser configured; install the chromium package, then run: "
       "quarn config set browser chromium\n"},
      {"selected with a forced browser without one",
       {U("/short"), U("/slow"), "--select", "h1", "--force-browser"},
       5,
       "",
       "Error: --force-browser: browser fetch failed: no browser configured; install the chromium "
       "package, then run: quarn config set browser chromium\n"},
      {"malformed, then a raw PDF",
       {"ftp://a/", U("/doc.pdf"), U("/short"), "--raw"},
       2,
       "",
       "Error: raw output is not supported for PDF documents"},
      {"good page and a textless PDF",
       {U("/short"), U("/empty.pdf"), "--json"},
       5,
       "",
       "Error: scrape failed: "},
      {"no workers",
       {U("/short"), U("/slow"), "--concurrency", "0"},
       2,
       "",
       "Error: --concurrency must be at least 1\n"},
      {"more workers than the bound",
       {U("/short"), U("/slow"), "--concurrency", "40000"},
       2,
       "",
       "Error: --concurrency must be at most 256\n"},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), "scrape");
    BinaryResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << "\n" << r.err;
  }

  BinaryResult mixed = Run({"scrape", U("/short"), "ftp://a/", "--json"});
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  json::Value entries = ParseJSON(mixed.out);
  ASSERT_EQ(entries.Items().size(), 2u);
  EXPECT_EQ(entries.Items()[0].GetString("title"), "Short page");
  EXPECT_FALSE(entries.Items()[0].Find("error"));
  EXPECT_EQ(entries.Items()[1].GetString("url"), "ftp://a/");
  EXPECT_TRUE(entries.Items()[1].GetString("error").value_or("").starts_with("invalid URL: "));
  EXPECT_TRUE(mixed.err.starts_with("warn: invalid URL: ")) << mixed.err;

  // A batch without a single page ends with the code a single URL of it
  // would, and its JSON keeps every failed URL with its error.
  BinaryResult one = Run({"scrape", U("/missing")});
  ASSERT_NE(one.exit_code, 0);
  for (std::vector<std::string> style : {std::vector<std::string>{"--json"}, {"--json", "--raw"}}) {
    std::vector<std::string> args = {"scrape", U("/missing"), refused};
    args.insert(args.end(), style.begin(), style.end());
    BinaryResult failed = Run(args);
    EXPECT_EQ(failed.exit_code, one.exit_code) << style.back() << "\n" << failed.err;
    json::Value arr = ParseJSON(failed.out);
    ASSERT_EQ(arr.Items().size(), 2u) << failed.out;
    EXPECT_EQ(arr.Items()[0].GetString("url"), U("/missing"));
    EXPECT_EQ(arr.Items()[0].GetString("error"), "HTTP 404 for " + U("/missing"));
    EXPECT_EQ(arr.Items()[1].GetString("url"), refused);
    EXPECT_TRUE(arr.Items()[1].GetString("error").value_or("").starts_with("fetch failed: "))
        << failed.out;
    EXPECT_TRUE(failed.err.starts_with("warn: HTTP 404 for " + U("/missing") + "\n")) << failed.err;
    EXPECT_NE(failed.err.find("\nError: all 2 URLs failed; the first: "), std::string::npos)
        << failed.err;
  }
  BinaryResult plain = Run({"scrape", U("/missing"), U("/missing")});
  EXPECT_EQ(plain.exit_code, one.exit_code) << plain.err;
  EXPECT_EQ(plain.out, "");
  BinaryResult one_selected = Run({"scrape", U("/missing"), "--select", "h1"});
  BinaryResult selected = Run({"scrape", U("/missing"), U("/missing"), "--select", "h1"});
  EXPECT_EQ(selected.exit_code, one_selected.exit_code) << selected.err;
}

// ---- scrape: where the URLs come from ----

TEST_F(PageCommands, InputForms) {
  std::string list = "# reading list\n" + U("/short") + "\r\n\n   " + U("/slow") + "   \n";
  std::string file = dir.WriteFile("urls.txt", list);
  auto titles = [](const BinaryResult& r) {
    std::vector<std::string> out;
    json::Value v = ParseJSON(r.out);
    for (const auto& p : v.Items()) out.push_back(*p.GetString("title"));
    return out;
  };
  std::vector<std::string> both = {"Short page", "Slow page"};
  EXPECT_EQ(titles(Run({"scrape", file, "--json"})), both);
  EXPECT_EQ(titles(Run({"scrape", "--json"}, list)), both);
  EXPECT_EQ(titles(Run({"scrape", "[\"" + U("/short") + "\",\"" + U("/slow") + "\"]", "--json"})),
            both);

  // One URL from any source takes the single path: an object, not an array.
  BinaryResult one = Run({"scrape", "  [\"" + U("/short") + "\"]", "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_TRUE(ParseJSON(one.out).IsObject());
  EXPECT_TRUE(ParseJSON(Run({"scrape", "--json"}, "  " + U("/short") + "  \n").out).IsObject());

  // A file is read even when its name looks like a URL.
  fs::create_directories(dir.Join("http:"));
  dir.WriteFile("http:/example.com", U("/short") + "\n");
  EXPECT_TRUE(ParseJSON(Run({"scrape", "http://example.com", "--json"}).out).IsObject());

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> in;
    std::string err;
  } cases[] = {
      {{"[]"}, {}, "Error: JSON array is empty\n"},
      {{"[1]"}, {}, "Error: failed to parse JSON array: "},
      {{"[\"a\", null]"}, {}, "Error: failed to parse JSON array: "},
      {{"[\"a\""}, {}, "Error: failed to parse JSON array: "},
      {{dir.WriteFile("empty.txt", "# nothing\n\n")}, {}, "Error: file \""},
      {{}, {}, "Error: provide a URL, file path, JSON array, or pipe URLs via stdin\n"},
      {{}, "\n# only a comment\n", "Error: provide a URL, file path, JSON array, or pipe URLs"},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), "scrape");
    BinaryResult r = Run(c.args, c.in);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }

  // A folder, a device, a FIFO or a file that fails to read is an error
  // (never an uncaught stream failure), and nothing waits on the FIFO.
  std::string fifo = dir.Join("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> unreadable[] = {
      {dir.Path(), "read " + dir.Path() + ": is a directory"},
      {"/proc/self/mem", "read /proc/self/mem: input/output error"},
      {"/dev/zero", "open /dev/zero: not a regular file"},
      {fifo, "open " + fifo + ": not a regular file"},
  };
  for (const auto& [path, cause] : unreadable) {
    BinaryResult r = Run({"scrape", path});
    EXPECT_EQ(r.exit_code, 2) << path << "\n" << r.err;
    EXPECT_EQ(r.err, "Error: failed to open " + path + ": " + cause + "\n");
  }

  // A line over 64 KiB ends the reading; the URLs before it are scraped.
  BinaryResult longline = Run({"scrape", "--json"}, U("/short") + "\n" + std::string(70000, 'x') +
                                                        "\n" + U("/slow") + "\n");
  ASSERT_EQ(longline.exit_code, 0) << longline.err;
  EXPECT_TRUE(ParseJSON(longline.out).IsObject());
}

// ---- scrape --tag and bookmark diagnostics ----

TEST_F(PageCommands, ScrapeRecordsUnderTag) {
  BinaryResult r =
      Run({"scrape", U("/short"), U("/article"), "--tag", "coffee", "--max-chars", "5"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  BinaryResult show = Run({"tag", "show", "coffee", "--json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  json::Value view = ParseJSON(show.out);
  EXPECT_EQ(view.GetInt64("entries"), 2);
  EXPECT_EQ(view.GetInt64("cached"), 2);
  bool found = false;
  for (const auto& p : view.Find("pages")->Items()) {
    if (p.GetString("url") != U("/short")) continue;
    found = true;
    EXPECT_EQ(p.GetString("title"), "Short page");
    // The description comes from the whole page, not the cut one.
    EXPECT_GT(p.GetString("description")->size(), 20u);
  }
  EXPECT_TRUE(found);

  // A tag index that cannot be written: each failed write is warned about,
  // every page is printed, and the run then fails as `tag add` would.
  fs::create_directories(dir.Join("tagsdir"));
  dir.tags_path = dir.Join("tagsdir");
  BinaryResult bad = Run({"scrape", U("/short"), "--tag", "t"});
  EXPECT_EQ(bad.exit_code, 5) << bad.err;
  EXPECT_TRUE(bad.err.starts_with("warn: tag \"t\": bookmark update failed: ")) << bad.err;
  EXPECT_TRUE(bad.err.ends_with("Error: tag \"t\": 1 of 1 bookmark writes failed\n")) << bad.err;
  EXPECT_FALSE(bad.out.empty());
  BinaryResult bad_many = Run({"scrape", U("/short"), U("/article"), "--tag", "t"});
  EXPECT_EQ(bad_many.exit_code, 5) << bad_many.err;
  EXPECT_TRUE(bad_many.err.ends_with("Error: tag \"t\": 2 of 2 bookmark writes failed\n"))
      << bad_many.err;
  EXPECT_NE(bad_many.out.find("Short page"), std::string::npos);
  BinaryResult bad_js = Run({"scrape", U("/short"), "--tag", "t", "--json"});
  EXPECT_EQ(bad_js.exit_code, 5);
  std::string first = bad_js.err.substr(0, bad_js.err.find('\n'));
  json::Value diag = ParseJSON(first);
  const json::Value* w = diag.Find("warning");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->GetString("code"), "tag_write_failed");
  EXPECT_EQ(w->GetString("tag"), "t");
  EXPECT_EQ(w->GetString("url"), U("/short"));
}

// Without --tag each fetched page refreshes its URL's bookmarks once: by its
// cache write when it was written, by the recorder when it came from the
// cache or with --no-cache. A tag index that cannot be opened shows each
// refresh as one warning.
TEST_F(PageCommands, EachPageRefreshesItsBookmarksOnce) {
  fs::create_directories(dir.Join("tagsdir"));
  dir.tags_path = dir.Join("tagsdir");
  auto warnings = [](const BinaryResult& r) {
    size_t n = 0;
    for (size_t at = r.err.find("bookmark update failed"); at != std::string::npos;
         at = r.err.find("bookmark update failed", at + 1))
      ++n;
    return n;
  };
  const struct {
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {{"scrape", U("/short")}, "a written page"},
      {{"scrape", U("/short")}, "a cached page"},
      {{"scrape", U("/short"), U("/article")}, "a batch, one written"},
      {{"scrape", U("/short"), U("/article"), "--no-cache"}, "a batch without the cache"},
      {{"scrape", U("/short"), "--raw"}, "a raw page, written"},
  };
  size_t want[] = {1, 1, 2, 2, 1};
  for (size_t i = 0; i < std::size(cases); ++i) {
    BinaryResult r = Run(cases[i].args);
    EXPECT_EQ(r.exit_code, 0) << cases[i].what << ": " << r.err;
    EXPECT_EQ(warnings(r), want[i]) << cases[i].what << ": " << r.err;
  }
}

// ---- tag commands ----

TEST_F(PageCommands, TagCommands) {
  const std::string a = "https://example.com/a", b = "https://example.com/b";

  BinaryResult refused = Run({"tag", "add", "p", a, "mailto:x@example.com"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(Run({"tag", "list"}).out, "---\ntags: 0\n---\n");
  EXPECT_EQ(Run({"tag", "list", "--json"}).out, "{\"tags\":[]}\n");

  BinaryResult added = Run({"tag", "add", "p", a, b, "--json"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "{\"tag\":\"p\",\"tagged\":[\"" + a + "\",\"" + b +
                           "\"],\"not_cached\":[\"" + a + "\",\"" + b + "\"]}\n");
  BinaryResult plain = Run({"tag", "add", "q", a});
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "tagged " + a + "\n");

  BinaryResult show = Run({"tag", "show", "q"});
  EXPECT_EQ(show.out,
            "---\ntag: q\nentries: 1\nshown: 1\ncached: 0\ncache_status: available\n---\n- [" + a +
                "](" + a + ") (not cached)\n");
  EXPECT_EQ(Run({"tag", "list"}).out,
            "---\ntags: 2\n---\np\n  2 entries, 0 cached\nq\n  1 entry, 0 cached\n");

  // 60 bookmarks with the default limit of 50.
  std::vector<std::string> many = {"tag", "add", "many"};
  for (int k = 0; k < 60; k++) many.push_back("https://example.com/p" + std::to_string(k));
  ASSERT_EQ(Run(many).exit_code, 0);
  BinaryResult big = Run({"tag", "show", "many"});
  EXPECT_NE(big.out.find("---\nshowing 50 of 60; use --limit 0 for all\n- ["), std::string::npos);
  BinaryResult minimal = Run({"tag", "show", "many", "--minimal"});
  EXPECT_EQ(minimal.err, "showing 50 of 60; use --limit 0 for all\n");
  EXPECT_EQ(std::count(minimal.out.begin(), minimal.out.end(), '\n'), 50);
  EXPECT_EQ(ParseJSON(Run({"tag", "show", "many", "--limit", "0", "--json"}).out).GetInt64("shown"),
            60);
  BinaryResult negative = Run({"tag", "show", "many", "--limit", "-1"});
  EXPECT_EQ(negative.exit_code, 2);
  EXPECT_EQ(negative.err, "Error: --limit must be zero or greater\n");

  BinaryResult some = Run({"tag", "remove", "p", a, "https://never.example/"});
  EXPECT_EQ(some.exit_code, 0);
  EXPECT_EQ(some.err, "removed 1 entry from p\nnot tagged, skipped: https://never.example/\n");
  BinaryResult none = Run({"tag", "remove", "p", a});
  EXPECT_EQ(none.exit_code, 3);
  EXPECT_EQ(none.err, "Error: nothing removed: \"p\" holds no such entries\n");
  EXPECT_EQ(Run({"tag", "remove", "many"}).err, "dropped tag many (60 entries)\n");
  EXPECT_EQ(Run({"tag", "remove", "q", "--json"}).out,
            "{\"tag\":\"q\",\"removed\":1,\"missing\":[]}\n");
  EXPECT_EQ(Run({"tag", "show", " bad"}).exit_code, 2);
}

TEST_F(PageCommands, TagAddWithoutScraper) {
  dir.extra.push_back("QUARN_COOKIE_FILE=" + dir.Join("no-such-cookies.txt"));
  BinaryResult r = Run({"tag", "add", "p", "https://example.com/a"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "warn: tag \"p\": cache lookup unavailable; bookmarks will still be saved\n"
            "tagged https://example.com/a\n");
  BinaryResult js = Run({"tag", "add", "p", "https://example.com/b", "--json"});
  EXPECT_TRUE(js.err.starts_with("{\"warning\":{\"code\":\"cache_unavailable\"")) << js.err;
  EXPECT_EQ(ParseJSON(Run({"tag", "show", "p", "--json"}).out).GetInt64("entries"), 2);
}

// ---- extract ----

TEST_F(PageCommands, Extract) {
  BinaryResult plain = Run({"extract"}, std::string(kShortPage));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("---\ntitle: Short page\nwords: ")) << plain.out;

  BinaryResult js =
      Run({"extract", "--json", "--trim", "--max-chars", "5"}, std::string(kShortPage));
  json::Value rec = ParseJSON(js.out);
  EXPECT_FALSE(rec.Find("url"));
  EXPECT_EQ(rec.GetString("markdown"), "Coffe\n\n[truncated]");
  EXPECT_EQ(rec.GetInt64("words"), 2);

  std::string linked =
      "<html><body><main><p>See <a href=\"/docs/intro\">the intro</a>.</p></main></body></html>";
  BinaryResult rel = Run({"extract", "--select", "p"}, linked);
  EXPECT_EQ(rel.out, "---\ntitle: \"\"\nwords: 3\n---\nSee [the intro](/docs/intro).\n");
  BinaryResult abs = Run({"extract", "--select", "p", "--url", "https://example.com/a/"}, linked);
  EXPECT_NE(abs.out.find("url: https://example.com/a/\n"), std::string::npos);
  EXPECT_NE(abs.out.find("(https://example.com/docs/intro)"), std::string::npos) << abs.out;

  const size_t limit = 20971520;
  std::string at_limit = "<html><body><p>padded page</p>";
  at_limit.resize(limit, ' ');
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> in;
    int code;
    std::string err;
  } cases[] = {
      {"over the limit", {}, at_limit + " ", 2, "Error: stdin exceeds 20971520 byte limit\n"},
      {"PDF over the limit",
       {},
       "%PDF-" + at_limit,
       2,
       "Error: PDF input detected. Use `quarn scrape <url>` for PDF extraction.\n"},
      {"blank",
       {},
       " \n\t\n",
       2,
       "Error: stdin is empty (pipe HTML to stdin; for URLs use quarn scrape <url>)\n"},
      {"not piped",
       {},
       std::nullopt,
       2,
       "Error: pipe HTML to stdin (for URLs use quarn scrape <url>)\n"},
      {"broken selector",
       {"--select", "a["},
       std::string(kShortPage),
       2,
       "Error: selector extraction failed: "},
      {"no match",
       {"--select", "nav"},
       std::string(kShortPage),
       3,
       "Error: no elements matched selector \"nav\"\n"},
      {"bad url", {"--url", "http://[::1"}, std::string(kShortPage), 2, "Error: invalid --url: "},
      {"image",
       {},
       std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       2,
       "Error: unsupported content type \"image/png\" for standard input: only text, HTML, XML, "
       "JSON and PDF documents can be scraped\n"},
      {"words",
       {"x"},
       std::string(kShortPage),
       2,
       "Error: unknown command \"x\" for \"quarn extract\""},
  };
  for (auto& c : cases) {
    c.args.insert(c.args.begin(), "extract");
    BinaryResult r = Run(c.args, c.in);
    EXPECT_EQ(r.exit_code, c.code) << c.name << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }

  BinaryResult exact = Run({"extract", "--json"}, at_limit);
  EXPECT_EQ(exact.exit_code, 0) << exact.err;
  EXPECT_EQ(ParseJSON(exact.out).GetString("markdown"), "padded page");
  BinaryResult four = Run({"extract"}, "%PDF");
  EXPECT_EQ(four.exit_code, 0) << four.err;
}

}  // namespace
