// Rows of the code backends whose clients are not in this build yet. Each
// row has its final names, flags, usable rule, setup message and settings;
// its constructor fails and its probe reports "skipped". The backend's own
// source file takes its row over when the client lands.

#include "code/rows.h"
#include "lib/base/format.h"

namespace quarn::code {

namespace {

std::function<Expected<SearcherPtr>(const Config&)> notBuilt(std::string id) {
  return [id](const Config&) -> Expected<SearcherPtr> {
    return Fail(lib::base::Errorf("%s: backend not available in this build", id));
  };
}

ProbeFunc notBuiltProbe() {
  return [](const Context&, const lib::http::ClientPtr&, const Config&) {
    return health::Verdict{health::StatusSkipped, "not available in this build"};
  };
}

}  // namespace

Provider sourcegraphProvider() {
  Provider p;
  p.ID = "sourcegraph";
  p.Name = "Sourcegraph";
  p.Regexp = true;
  p.Qualifiers = true;
  p.Usable = [](const Config&) { return true; };
  Setting s;
  s.Key = "sourcegraph_url";
  s.Default = std::string(kDefaultSourcegraphURL);
  s.FileOrder = 21;
  s.DiscoveryOrder = 24;
  s.EnvOrder = 15;
  s.ValidationOrder = 21;
  p.Settings = {std::move(s)};
  p.New = notBuilt("sourcegraph");
  p.Probe = notBuiltProbe();
  return p;
}

Provider githubProvider() {
  Provider p;
  p.ID = "github";
  p.Name = "GitHub Code Search";
  p.Qualifiers = true;
  p.Setup =
      "github code search: no token found.\n"
      "  - explicit:   quarn config set github_token <token>\n"
      "  - env var:    export GITHUB_TOKEN=<token>\n"
      "  - or run:     gh auth login";
  p.Usable = [](const Config& c) { return !c.ResolveGithubToken().first.empty(); };
  Setting s;
  s.Key = "github_token";
  s.Secret = true;
  s.Token = true;
  s.ManualEnv = true;
  s.FileOrder = 22;
  s.DiscoveryOrder = 25;
  s.EnvOrder = 0;
  s.ValidationOrder = 22;
  s.Resolve = [](const Config& c) { return c.ResolveGithubToken(); };
  p.Settings = {std::move(s)};
  p.New = notBuilt("github");
  p.Probe = notBuiltProbe();
  return p;
}

}  // namespace quarn::code
