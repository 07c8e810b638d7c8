// The quarn executable: the signal-cancelled context, the start-up state
// loaded once before any argument is parsed, the command tree, and the exit
// code of the run.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "cmd/update.h"
#include "config/config.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/format.h"
#include "lib/base/heap.h"
#include "lib/base/output.h"
#include "lib/url/url.h"

namespace {

// The start-up state: the configuration loaded once (file, then environment
// overrides), with the flag defaults that come from it.
quarn::cmd::Startup LoadStartup() {
  quarn::cmd::Startup s = quarn::cmd::BuiltinStartup();
  // What every command hands down: the program's clients, the release the
  // User-Agent names, the environment of child processes (the browser, a
  // PDF converter) without the secrets, and whether standard error is a
  // terminal.
  const quarn::lib::base::Environment env = quarn::lib::base::Environment::FromProcess();
  s.env = env;
  quarn::httpx::Deps deps;
  deps.user_agent_version = quarn::cmd::userAgentVersion();
  deps.environ = quarn::config::ScrubbedEnviron(env);
  deps.proxies = quarn::lib::http::ProxyConfigFrom(env);
  // Long work shows its progress in place only where a person watches.
  deps.warn_terminal = ::isatty(STDERR_FILENO) == 1;
  deps.out_terminal = ::isatty(STDOUT_FILENO) == 1;
  // A warning that names an address a user gave shows no password in it.
  deps.warn = [](std::string_view text) {
    quarn::lib::base::StderrWrite(quarn::lib::url::RedactPasswords(text));
  };
  s.deps = quarn::httpx::WithProgramDefaults(std::move(deps));
  auto [loaded, err] = quarn::config::Load(env);
  s.load_error = err;
  // The `gh auth token` fallback of the GitHub token, asked at most every
  // 30 seconds by every copy of the configuration.
  s.config = loaded.config.WithGHTokenSource(
      std::make_shared<quarn::settings::GHTokenSource>([env](const quarn::lib::base::Context& ctx) {
        return quarn::settings::RunGHAuthToken(ctx, env);
      }));
  s.overrides = std::move(loaded.overrides);
  s.backend = s.config.backend;
  s.code_backend = s.config.code_backend;
  s.docs_backend = s.config.docs_backend;
  s.limit = s.config.limit;
  s.searxng_url = s.config.String("searxng_url");
  quarn::cmd::attachUpdateCheck(s);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  quarn::lib::base::KeepHeapWarm();
  // A closed output pipe becomes a write error instead of ending the process;
  // the output writer tells it from other failures.
  std::signal(SIGPIPE, SIG_IGN);
  static quarn::lib::base::OutputWriter out(STDOUT_FILENO);

  // Every command reads this record; it lives until the process ends.
  const quarn::cmd::Startup startup = LoadStartup();
  quarn::Context ctx = quarn::lib::base::SignalContext();
  // The first SIGINT or SIGTERM ends the run within a second whatever it is
  // doing: work that listens to the context winds down by itself; a single
  // call that cannot be interrupted (the HTML parser on a huge page) is cut
  // short here, after the command's last words (a crawl's summary or final
  // status). The callback has a thread of its own to wait on.
  (void)quarn::lib::base::AfterFunc(ctx, [words = startup.last_words] {  // lives as the process
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    words->Say();
    out.pubsync();
    static constexpr char kMsg[] = "Error: context canceled\n";
    ssize_t n = ::write(2, kMsg, sizeof kMsg - 1);
    (void)n;  // nothing more can be done about a failed write at exit
    std::_Exit(6);
  });
  quarn::lib::cli::Args args(argv + 1, argv + argc);
  int code = quarn::cmd::Run(ctx, startup, args, out);
  std::cerr.flush();
  if (code == 0) return 0;
  std::_Exit(code);
}
