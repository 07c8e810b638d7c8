// The configuration commands: `quarn config` (the effective configuration
// and what can be chosen, as one indented JSON document whose secrets show
// only as `_set`, `_count` and `_source` fields), `config init`, `config set
// <key> <value>` and `config path`.
//
// `config set` reads the file alone (no environment overrides, no header
// check), validates the one value, and saves the whole record through
// config::Save; a refused value leaves the file untouched. Every refusal is
// an invalid-input error (exit code 2).
//
// Thread safety: the actions run on the command's thread; the helpers keep
// no state.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace quarn::cmd {

using lib::cli::Args;
using lib::cli::Command;

struct Startup;  // cmd/root.h

Error runConfigShow(const Startup& startup, Command& c, const Args& args);
Error runConfigInit(const Startup& startup, Command& c, const Args& args);
Error runConfigSet(const Startup& startup, Command& c, const Args& args);
Error runConfigPath(const Startup& startup, Command& c, const Args& args);

// The discovery document's members, in declaration order with their
// positions (settings::MarshalFields sorts and writes them);
// user_agent_version is the release the default User-Agent names.
std::vector<settings::Field> buildConfigInfo(const std::string& path, const settings::Config& c,
                                             const std::vector<config::Override>& overrides,
                                             std::string_view user_agent_version);

// Validates one value and stores it in c: a provider setting's key first,
// then the sixteen core keys; anything else is an unknown key.
Error applyConfigSet(settings::Config& c, std::string_view key, std::string_view value);

// Every settable key in validation order.
std::vector<std::string> validConfigKeys();

// Whether key holds a secret, and how many values it holds now.
struct secretCount {
  bool secret = false;
  int count = 0;
  std::string noun;  // "key", "token" or "origin"
};
secretCount configSecretCount(std::string_view key, const settings::Config& c);
// "set KEY (N keys)" for a secret key, else "set KEY = VALUE" as typed.
std::string configSetAcknowledgement(std::string_view key, std::string_view value,
                                     const settings::Config& c);

// The derived values of the discovery document.
std::string effectiveUserAgent(const settings::Config& c, std::string_view user_agent_version);
std::string effectiveExtractMode(const settings::Config& c);
std::vector<std::string> effectiveMCPTools(const settings::Config& c);
std::map<std::string, std::vector<std::string>> httpHeaderNames(
    const settings::HTTPHeaderMap& headers);

}  // namespace quarn::cmd
