// `quarn mcp serve`: the MCP server on standard input and output.
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "lib/mcp/server.h"
#include "mcp/server.h"
#include "research/kind.h"

namespace quarn::cmd {

namespace {

// A server that cannot start still answers its client's initialize, with
// the reason as a JSON-RPC error, before the command fails with err: a
// client that only sees the connection close cannot tell the user what to
// repair. On a terminal the error line alone says it.
Error refuseClient(const Command& c, Error err) {
  if (!stdinIsPipe()) return err;
  lib::mcp::ServerOptions opts;
  opts.refusal = err.Message();
  lib::mcp::Server refusing(lib::mcp::Implementation{"quarn", currentVersion()}, std::move(opts));
  (void)refusing.Run(c.Ctx(), lib::mcp::StdioTransport());  // err is the command's result
  return err;
}

}  // namespace

Error runMCPServe(const Startup& startup, Command& c, const Args&) {
  if (Error gate = configGate(startup, c)) return refuseClient(c, std::move(gate));
  auto cfg = std::make_shared<const settings::Config>(startup.config);
  mcp::ServerHooks hooks;
  hooks.deps = startup.deps;
  auto srv = mcp::NewServer(std::move(cfg), currentVersion(), std::move(hooks));
  if (!srv)
    return refuseClient(c, research::Errorf(research::Kind::kPrecondition,
                                            "mcp server init failed: %w", srv.error()));
  // The command's context ends on SIGINT and SIGTERM, and with it every
  // running tool call; so does the end of input, the client having gone.
  // The server closes its scraper and page store when it goes.
  Error err = (*srv)->Run(c.Ctx(), lib::mcp::StdioTransport());
  if (lib::base::Is(err, lib::mcp::ErrCallsOutlived)) {
    // A call that does not listen to its cancellation (one long parse of a
    // huge page) still uses the server: the process ends around it, as it
    // does a second after a signal, once the browser is closed (child
    // processes of the calls went with their cancellation). The page store
    // keeps what it committed.
    (*srv)->scraper()->Close();
    std::cerr.flush();
    std::_Exit(0);
  }
  if (!err) return {};
  if (c.Ctx().Err()) return err;  // the entry makes a cancellation exit code 6
  return research::Errorf(research::Kind::kUpstream, "mcp server failed: %w", err);
}

void addMCPCommand(Command& root, const Startup& s) {
  auto& c = Sub(root, ops::kMCP);
  c.long_help =
      "Expose quarn's search, code, docs, scrape, crawl and tag capabilities as MCP tools, using "
      "the same config and backends as the CLI.";
  auto& serve = Sub(c, "serve", "Start the MCP server over stdio");
  serve.args = NoArgs();
  serve.run = withStartup(s, runMCPServe);
}

}  // namespace quarn::cmd
