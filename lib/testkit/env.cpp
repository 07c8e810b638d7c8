/*
 * Creates temporary folders for tests and fills them with files, home folders or a shell script.
 * The other fixtures each hold a TempDir and take their paths from it, so a folder goes away with
 * its owner. A failed set-up step ends the process through Die, while a failed removal is only
 * reported.
 */
#include "lib/testkit/env.h"

#include <cstdio>
#include <cstdlib>

#include "lib/base/fs.h"
#include "lib/base/process.h"

namespace quarn::lib::testkit {

namespace base = quarn::lib::base;

namespace {
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "testkit: %s\n", what.c_str());
  std::abort();
}
}  // namespace

TempDir::TempDir(std::string_view pattern) {
  auto d = base::MkdirTemp("", pattern);
  if (!d) Die(d.error().Message());
  path_ = *d;
}

TempDir::~TempDir() {
  if (base::Error e = base::RemoveAll(path_))
    std::fprintf(stderr, "testkit: %s\n", e.Message().c_str());
}

std::string TempDir::Join(std::string_view name) const {
  return base::filepath::Join({path_, name});
}

std::string TempDir::WriteFile(std::string_view name, std::string_view data, unsigned mode) const {
  std::string p = Join(name);
  if (base::Error e = base::MkdirAll(base::filepath::Dir(p), 0755)) Die(e.Message());
  if (base::Error e = base::WriteFile(p, data, static_cast<mode_t>(mode))) Die(e.Message());
  // The umask can cut the mode a file is created with (0775 under 022 becomes 0755), so the exact
  // bits are set afterwards.
  if (base::Error e = base::Chmod(p, static_cast<mode_t>(mode))) Die(e.Message());
  return p;
}

HomeRecord::HomeRecord() : root_("quarn-home-*") {
  const std::pair<const char*, std::string> dirs[] = {{"HOME", Home()},
                                                      {"XDG_CONFIG_HOME", ConfigDir()},
                                                      {"XDG_CACHE_HOME", CacheDir()},
                                                      {"XDG_DATA_HOME", DataDir()}};
  for (const auto& [var, dir] : dirs) {
    if (base::Error e = base::MkdirAll(dir, 0700)) Die(e.Message());
    // With returns the changed record, so its result has to be stored back.
    env_ = env_.With(var, dir);
  }
}

FakeExecutable::FakeExecutable(std::string_view name, std::string_view body)
    : dir_("quarn-fakebin-*") {
  path_ = dir_.WriteFile(name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}

}  // namespace quarn::lib::testkit
