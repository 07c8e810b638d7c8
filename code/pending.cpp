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

}  // namespace quarn::code
