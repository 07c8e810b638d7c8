// The surface both front ends show, against golden files: every help screen
// of the command tree (found by walking it from the root's list of
// commands), and the MCP server's instructions and tool list. The texts are
// built from the operation records; a change of any of them shows here as
// a diff. On a mismatch the text written is left beside the build as
// <golden>.got, to compare or to copy over the golden file.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "lib/base/fs.h"
#include "lib/testkit/e2e.h"
#include "lib/testkit/spawn.h"

namespace {

using quarn::lib::testkit::BinaryResult;
using quarn::lib::testkit::E2EEnv;

void expectGolden(const std::string& file, const std::string& got) {
  const std::string golden = std::string(QUARN_SOURCE_DIR "/tests/cli/golden/") + file;
  const std::string want = quarn::lib::base::ReadFile(golden).value_or("");
  if (got == want) return;
  const std::string out = std::string(QUARN_BINARY_DIR "/") + file + ".got";
  (void)quarn::lib::base::WriteFile(out, got, 0644);  // a help to the reader only
  ADD_FAILURE() << file << " differs from what the program writes; see " << out;
}

// The commands a help screen lists under "Available Commands:".
std::vector<std::string> listedCommands(const std::string& help) {
  std::vector<std::string> out;
  size_t at = help.find("Available Commands:\n");
  if (at == std::string::npos) return out;
  at = help.find('\n', at) + 1;
  while (at < help.size() && help.compare(at, 2, "  ") == 0 && help[at + 2] != ' ') {
    size_t end = help.find('\n', at);
    std::string line = help.substr(at + 2, end - at - 2);
    out.push_back(line.substr(0, line.find(' ')));
    at = end + 1;
  }
  return out;
}

TEST(Surface, EveryHelpScreen) {
  E2EEnv home;
  std::string all;
  BinaryResult overview = home.Run({});
  all += "=== quarn\n" + overview.out;
  std::vector<std::vector<std::string>> todo = {{}};
  while (!todo.empty()) {
    std::vector<std::string> path = todo.back();
    todo.pop_back();
    std::vector<std::string> args = path;
    args.push_back("--help");
    BinaryResult r = home.Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string name = "quarn";
    for (const auto& w : path) name += " " + w;
    all += "=== " + name + " --help\n" + r.out;
    std::vector<std::string> children = listedCommands(r.out);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      std::vector<std::string> child = path;
      child.push_back(*it);
      todo.push_back(std::move(child));
    }
  }
  expectGolden("help_all.txt", all);
}

TEST(Surface, ToolListAndInstructions) {
  E2EEnv home;
  quarn::lib::testkit::MCPSession s(quarn::lib::testkit::QuarnBinary(), home.Env(), home.Path());
  ASSERT_TRUE(s.Started());
  ASSERT_TRUE(s.Send(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
  ASSERT_TRUE(s.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  ASSERT_TRUE(s.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  std::string init = s.ReadLineWith(R"("id":1)", std::chrono::seconds(30));
  std::string list = s.ReadLineWith(R"("id":2)", std::chrono::seconds(30));
  ASSERT_NE(init, "");
  ASSERT_NE(list, "");
  // The server's version is the build's, not part of the surface.
  init = std::regex_replace(init, std::regex(R"("serverInfo":\{[^}]*\})"), R"("serverInfo":{})");
  expectGolden("mcp_surface.jsonl", init + "\n" + list + "\n");
}

}  // namespace
