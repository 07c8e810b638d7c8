// The world of an end-to-end test that runs a built executable.
//
// E2EEnv is a fresh temporary folder (removed with everything in it at
// scope end) that holds the child's home and XDG folders, home/, config/,
// cache/ and data/ (not created: the program makes what it needs), and the
// tag index tags.db; the child runs in the folder. Env() is the child's
// whole environment, built from nothing, so no developer configuration,
// key, proxy or QUARN_ variable of the test's own environment leaks in:
//   PATH=<path>, HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
//   QUARN_TAGS_PATH=<tags_path> (left out when empty),
//   QUARN_NO_UPDATE_NOTIFIER=1 and CI=true (left out when !quiet_update),
//   then `extra`, then the variables of the call.
// Nothing here changes the test's own environment. An E2EEnv is used by one
// test thread; its settings are plain members a test changes between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/testkit/binary.h"
#include "lib/testkit/env.h"

namespace quarn::lib::testkit {

class E2EEnv {
 public:
  // binary is the executable that Run starts.
  explicit E2EEnv(std::string binary);
#ifdef QUARN_BINARY
  // The executable the test target was given (quarn_e2e_test in CMake).
  E2EEnv() : E2EEnv(QUARN_BINARY) {}
#endif
  E2EEnv(const E2EEnv&) = delete;
  E2EEnv& operator=(const E2EEnv&) = delete;

  const std::string& Binary() const {
    return binary_;
  }
  // The folder, as TempDir has it.
  const std::string& Path() const {
    return dir_.Path();
  }
  std::string Join(std::string_view name) const {
    return dir_.Join(name);
  }
  std::string WriteFile(std::string_view name, std::string_view data, unsigned mode = 0644) const {
    return dir_.WriteFile(name, data, mode);
  }
  std::string Home() const {
    return Join("home");
  }
  std::string ConfigDir() const {
    return Join("config");
  }  // XDG_CONFIG_HOME
  std::string CacheDir() const {
    return Join("cache");
  }  // XDG_CACHE_HOME
  std::string DataDir() const {
    return Join("data");
  }  // XDG_DATA_HOME

  // The child's whole environment (see above), with more at its end.
  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const;
  // Env(more) and the folder as the working folder.
  BinaryOptions Options(const std::vector<std::string>& more = {}) const;
  // Runs the binary with args, the environment and standard input.
  BinaryResult Run(const std::vector<std::string>& args, const std::vector<std::string>& more = {},
                   std::optional<std::string> stdin_data = std::nullopt) const;

  // Sets or removes one variable of `extra` (every entry of that name).
  void Set(std::string_view name, std::string_view value);
  void Unset(std::string_view name);

  std::string path = "/usr/bin:/bin";
  std::string tags_path;  // Join("tags.db") at first
  bool quiet_update = true;
  std::vector<std::string> extra;

 private:
  std::string binary_;
  TempDir dir_;
};

}  // namespace quarn::lib::testkit
