// `quarn mcp serve`: the MCP server on standard input and output.
#include <memory>

#include "cmd/root.h"
#include "lib/mcp/server.h"
#include "mcp/server.h"
#include "research/kind.h"

namespace quarn::cmd {

Error runMCPServe(const Startup& startup, Command& c, const Args&) {
  auto cfg = std::make_shared<const config::model::Config>(startup.config);
  mcp::ServerHooks hooks;
  hooks.deps = startup.deps;
  auto srv = mcp::NewServer(std::move(cfg), currentVersion(), std::move(hooks));
  if (!srv)
    return research::Errorf(research::Kind::kPrecondition, "mcp server init failed: %w",
                            srv.error());
  // The command's context ends on SIGINT and SIGTERM, and with it every
  // running tool call.
  Error err = (*srv)->Run(c.Ctx(), lib::mcp::StdioTransport());
  (*srv)->Close();
  if (!err) return {};
  if (c.Ctx().Err()) return err;  // the entry makes a cancellation exit code 6
  return research::Errorf(research::Kind::kUpstream, "mcp server failed: %w", err);
}

}  // namespace quarn::cmd
