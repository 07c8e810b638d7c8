/*
 * Runs a binary inside a temporary directory with an environment built from scratch. Run goes
 * through Options and Env, which read the members anew on each call, so a changed setting takes
 * effect from the next run.
 */
#include "lib/testkit/e2e.h"

#include <utility>
#include <vector>

namespace quarn::lib::testkit {

E2EEnv::E2EEnv(std::string binary) : binary_(std::move(binary)), dir_("quarn-e2e-*") {
  tags_path = Join("tags.db");
}

std::vector<std::string> E2EEnv::Env(const std::vector<std::string>& more) const {
  std::vector<std::string> env = {
      "PATH=" + path,
      "HOME=" + Home(),
      "XDG_CACHE_HOME=" + CacheDir(),
      "XDG_CONFIG_HOME=" + ConfigDir(),
      "XDG_DATA_HOME=" + DataDir(),
  };
  if (!tags_path.empty()) env.push_back("QUARN_TAGS_PATH=" + tags_path);
  if (quiet_update) {
    env.push_back("QUARN_NO_UPDATE_NOTIFIER=1");
    env.push_back("CI=true");
  }
  // Entries for all runs come before those for this run only, and both follow the defaults.
  env.insert(env.end(), extra.begin(), extra.end());
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

void E2EEnv::Unset(std::string_view name) {
  std::erase_if(extra, [&](const std::string& e) {
    // The "=" must follow the name directly, so unsetting "CI" removes "CI=true" but keeps
    // "CIRCLE=1". Only extra is searched; the defaults from Env stay.
    return e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=';
  });
}

void E2EEnv::Set(std::string_view name, std::string_view value) {
  Unset(name);
  extra.push_back(std::string(name) + "=" + std::string(value));
}

BinaryOptions E2EEnv::Options(const std::vector<std::string>& more) const {
  BinaryOptions o;
  o.env = Env(more);
  o.dir = Path();
  return o;
}

BinaryResult E2EEnv::Run(const std::vector<std::string>& args, const std::vector<std::string>& more,
                         std::optional<std::string> stdin_data) const {
  BinaryOptions o = Options(more);
  o.stdin_data = std::move(stdin_data);
  return RunBinary(binary_, args, o);
}

}  // namespace quarn::lib::testkit
