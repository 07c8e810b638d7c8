// Test fixtures for the file system and the environment record.
//
// TempDir is a fresh folder removed with everything in it at scope end.
// HomeRecord makes fresh HOME and XDG folders and hands them in as an
// environment record (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME
// and nothing else), for code that takes a lib::base::Environment, so that
// a test never reads the developer's configuration, cache or network
// set-up. FakeExecutable writes a shell script into a fresh folder, whose
// path a test hands in as the search path. None of them changes the
// process's variables.
//
// Thread safety: each fixture belongs to the test that made it; the
// records and paths they give may be read from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/process.h"

namespace quarn::lib::testkit {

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
  // Writes "#!/bin/sh" and body as the executable `name` in Dir().
  FakeExecutable(std::string_view name, std::string_view body);
  ~FakeExecutable() = default;
  FakeExecutable(const FakeExecutable&) = delete;
  FakeExecutable& operator=(const FakeExecutable&) = delete;

  std::string Path() const { return path_; }
  const std::string& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace quarn::lib::testkit
