// The quarn executable: the signal-cancelled context, the start-up state
// loaded once before any argument is parsed, the command tree, and the exit
// code of the run.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmd/root.h"
#include "lib/base/context.h"
#include "lib/base/format.h"
#include "lib/json/json.h"

namespace {

// The configuration file's place: QUARN_CONFIG, else config.json in the
// quarn folder of the user's configuration directory.
std::string ConfigPath() {
  if (const char* p = std::getenv("QUARN_CONFIG"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    return std::string(x) + "/quarn/config.json";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::string(h) + "/.config/quarn/config.json";
  return "";
}

// Start-up state until the configuration package provides Load: the
// built-in defaults, and a load error when the file exists but is not JSON.
quarn::cmd::Startup LoadStartup() {
  quarn::cmd::Startup s = quarn::cmd::BuiltinStartup();
  std::string path = ConfigPath();
  if (path.empty()) return s;
  std::ifstream in(path, std::ios::binary);
  if (!in) return s;
  std::ostringstream data;
  data << in.rdbuf();
  if (quarn::Error e = quarn::lib::json::Check(data.str()))
    s.load_error = quarn::lib::base::Errorf("config file %s: %s", path, e.Message());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output pipe becomes a write error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);

  quarn::cmd::SetStartup(LoadStartup());
  // The scraper's default User-Agent carries quarn::cmd::userAgentVersion();
  // it is handed over here once the scraper package provides the setting.
  quarn::Context ctx = quarn::lib::base::SignalContext();
  quarn::lib::cli::Args args(argv + 1, argv + argc);
  int code = quarn::cmd::Run(ctx, args);
  std::cout.flush();
  std::cerr.flush();
  if (code == 0) return 0;
  std::_Exit(code);
}
