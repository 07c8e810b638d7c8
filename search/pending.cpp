// Rows of the backends whose clients are not in this build yet. Each row has
// its final constant part, usable rule, setup message and settings, so the
// configuration schema, the chain order and the name checks are complete;
// its constructor fails and its probe reports "skipped". A backend's own
// source file takes its row over when the client lands.

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "search/endpoints.h"
#include "search/rows.h"

namespace quarn::search {

namespace {

using lib::base::Errorf;

SearcherFactory notBuilt(std::string id) {
  return [id](const Config&) -> Expected<SearcherPtr> {
    return Fail(Errorf("%s: backend not available in this build", id));
  };
}

ProbeFunc notBuiltProbe() {
  return [](const Context&, const lib::http::ClientPtr&, const Config&) {
    return health::Verdict{health::StatusSkipped, "not available in this build"};
  };
}

ConfigPredicate poolNotEmpty(Setting s) {
  return [s = std::move(s)](const Config& c) { return !s.Keys(c).empty(); };
}

Provider keyedRow(std::string id, std::string name, int rank, Setting key, std::string setup) {
  Provider p;
  p.ID = id;
  p.Name = std::move(name);
  p.AutoRank = rank;
  p.Setup = std::move(setup);
  p.Usable = poolNotEmpty(key);
  p.Settings = {std::move(key)};
  p.New = notBuilt(id);
  p.Probe = notBuiltProbe();
  return p;
}

}  // namespace

Provider tinyfishProvider() {
  return keyedRow("tinyfish", "TinyFish", 45,
                  configbase::KeyPool("tinyfish_api_key", "tinyfish_api_keys"),
                  "tinyfish: API key not set (get a free key at " + std::string(kTinyfishKeyPage) +
                      " then: quarn config set tinyfish_api_key <key>)");
}

Provider serpbaseProvider() {
  Provider p =
      keyedRow("serpbase", "SerpBase", 50,
               keyPoolSetting("serpbase_api_key", "serpbase_api_keys", 13, 14, 8, 13),
               "serpbase: API key not set (get a free key at " + std::string(kSerpbaseSite) +
                   " then: quarn config set serpbase_api_key <key>)");
  p.MinProbeTimeout = std::chrono::seconds(10);
  return p;
}

Provider serplyProvider() {
  Provider p =
      keyedRow("serply", "Serply", 60, configbase::KeyPool("serply_api_key", "serply_api_keys"),
               "serply: API key not set (get a free key at " + std::string(kSerplySite) +
                   " then: quarn config set serply_api_key <key>)");
  p.MinProbeTimeout = std::chrono::seconds(10);
  return p;
}

}  // namespace quarn::search
