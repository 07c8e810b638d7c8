#include "lib/testkit/env.h"

#include <stdlib.h>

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

EnvGuard::EnvGuard() : saved_(base::Environ()) {}

EnvGuard::~EnvGuard() {
  ::clearenv();
  for (const auto& e : saved_) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
}

void EnvGuard::Set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void EnvGuard::Unset(const std::string& name) {
  ::unsetenv(name.c_str());
}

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
  if (base::Error e = base::Chmod(p, static_cast<mode_t>(mode))) Die(e.Message());
  return p;
}

const std::vector<std::string> kProxyVariables = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                                  "https_proxy", "NO_PROXY",   "no_proxy",
                                                  "ALL_PROXY",   "all_proxy",  "REQUEST_METHOD"};

HomeRecord::HomeRecord() : root_("quarn-home-*") {
  const std::pair<const char*, std::string> dirs[] = {{"HOME", Home()},
                                                      {"XDG_CONFIG_HOME", ConfigDir()},
                                                      {"XDG_CACHE_HOME", CacheDir()},
                                                      {"XDG_DATA_HOME", DataDir()}};
  for (const auto& [var, dir] : dirs) {
    if (base::Error e = base::MkdirAll(dir, 0700)) Die(e.Message());
    env_ = env_.With(var, dir);
  }
}

TempHome::TempHome() : root_("quarn-home-*") {
  for (const auto& e : base::Environ()) {
    std::string name = e.substr(0, e.find('='));
    if (name.starts_with("QUARN_")) ::unsetenv(name.c_str());
  }
  for (const auto& v : kProxyVariables) ::unsetenv(v.c_str());
  const std::pair<const char*, std::string> dirs[] = {{"HOME", Home()},
                                                      {"XDG_CONFIG_HOME", ConfigDir()},
                                                      {"XDG_CACHE_HOME", CacheDir()},
                                                      {"XDG_DATA_HOME", DataDir()}};
  for (const auto& [var, dir] : dirs) {
    if (base::Error e = base::MkdirAll(dir, 0700)) Die(e.Message());
    ::setenv(var, dir.c_str(), 1);
  }
}

FakeExecutable::FakeExecutable(std::string_view name, std::string_view body)
    : dir_("quarn-fakebin-*") {
  path_ = dir_.WriteFile(name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  auto old = base::LookupEnv("PATH");
  had_path_ = old.has_value();
  old_path_ = old.value_or("");
  std::string path = dir_.Path();
  if (had_path_ && !old_path_.empty()) path += ":" + old_path_;
  ::setenv("PATH", path.c_str(), 1);
}

FakeExecutable::~FakeExecutable() {
  if (had_path_)
    ::setenv("PATH", old_path_.c_str(), 1);
  else
    ::unsetenv("PATH");
}

}  // namespace quarn::lib::testkit
