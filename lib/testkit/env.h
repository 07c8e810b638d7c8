// Scoped test fixtures for the process environment and the file system.
//
// EnvGuard saves the whole environment and puts it back at scope end.
// TempDir is a fresh folder removed with everything in it at scope end.
// TempHome points HOME and the XDG folders at fresh folders and clears the
// program's own QUARN_ variables and the proxy variables, so that a test
// never reads the developer's configuration, cache or network set-up.
// FakeExecutable writes a shell script onto a temporary folder put first on
// PATH. The environment is process-wide: tests that use these fixtures must
// not run other threads that read it meanwhile.
//
// HomeRecord changes nothing process-wide: it makes the same fresh folders
// and hands them in as an environment record (HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_DATA_HOME and nothing else), for code that takes a
// lib::base::Environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/process.h"

namespace quarn::lib::testkit {

class EnvGuard {
 public:
  EnvGuard();
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Helpers that change the environment (restored at scope end anyway).
  static void Set(const std::string& name, const std::string& value);
  static void Unset(const std::string& name);

 private:
  std::vector<std::string> saved_;
};

class TempDir {
 public:
  explicit TempDir(std::string_view pattern = "quarn-test-*");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() joined with a relative name.
  std::string Join(std::string_view name) const;
  // Writes a file below the folder (parents created); returns its path.
  std::string WriteFile(std::string_view name, std::string_view data, unsigned mode = 0644) const;

 private:
  std::string path_;
};

// The proxy variables that TempHome clears.
extern const std::vector<std::string> kProxyVariables;

class TempHome {
 public:
  TempHome();
  ~TempHome() = default;

  const std::string& Root() const { return root_.Path(); }
  std::string Home() const { return root_.Join("home"); }
  std::string ConfigDir() const { return root_.Join("config"); }  // XDG_CONFIG_HOME
  std::string CacheDir() const { return root_.Join("cache"); }    // XDG_CACHE_HOME
  std::string DataDir() const { return root_.Join("data"); }      // XDG_DATA_HOME

 private:
  EnvGuard env_;
  TempDir root_;
};

class HomeRecord {
 public:
  HomeRecord();

  // The record of the fresh folders, plus what Set added.
  const base::Environment& Env() const { return env_; }
  // Adds or replaces one variable of the record.
  void Set(std::string_view name, std::string_view value) { env_ = env_.With(name, value); }

  const std::string& Root() const { return root_.Path(); }
  std::string Home() const { return root_.Join("home"); }
  std::string ConfigDir() const { return root_.Join("config"); }  // XDG_CONFIG_HOME
  std::string CacheDir() const { return root_.Join("cache"); }    // XDG_CACHE_HOME
  std::string DataDir() const { return root_.Join("data"); }      // XDG_DATA_HOME

 private:
  TempDir root_;
  base::Environment env_;
};

class FakeExecutable {
 public:
  // Writes "#!/bin/sh" and body as the executable `name` and puts its folder
  // first on PATH until scope end.
  FakeExecutable(std::string_view name, std::string_view body);
  ~FakeExecutable();
  FakeExecutable(const FakeExecutable&) = delete;
  FakeExecutable& operator=(const FakeExecutable&) = delete;

  std::string Path() const { return path_; }
  const std::string& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string path_;
  std::string old_path_;
  bool had_path_ = false;
};

}  // namespace quarn::lib::testkit
