// Fuzz entry point for the configuration file.
//
// The input is written to a file named by QUARN_CONFIG and read the way the
// program reads it (LoadFile, then Load with the http_headers check).
// Checks: a file that loads gives a record that writes and reads back to
// the same JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.h"
#include "lib/base/fs.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// A private file for this process, named by the QUARN_CONFIG handed in.
const std::string& ConfigPath() {
  static const std::string path = [] {
    std::string dir =
        quarn::lib::base::TempDir() + "/quarn-config-fuzz-" + std::to_string(getpid());
    (void)quarn::lib::base::MkdirAll(dir, 0700);  // a failure shows as a write failure below
    std::string p = dir + "/config.json";
    static std::string remove_at_exit = dir;
    std::atexit([] { (void)quarn::lib::base::RemoveAll(remove_at_exit); });  // best effort
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace base = quarn::lib::base;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Require(!base::WriteFile(ConfigPath(), in, 0600));
  static const base::Environment env = base::Environment().With("QUARN_CONFIG", ConfigPath());
  auto [cfg, err] = quarn::config::LoadFile(env);
  (void)quarn::config::Load(env);
  if (err) return 0;
  auto once = cfg.MarshalJSON();
  Require(once.has_value());
  auto again = quarn::config::Defaults();
  Require(!again.UnmarshalJSON(*once));
  auto twice = again.MarshalJSON();
  Require(twice.has_value() && *twice == *once);
  return 0;
}
