// Test support: a private temporary folder with XDG folders, QUARN_TAGS_PATH
// restored afterwards, and a fake clock. Header-only; tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cache/filestore.h"
#include "lib/base/fs.h"
#include "lib/base/time.h"

namespace quarn::cache::testing {

class TempEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cachetest.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    Save("XDG_CACHE_HOME", dir_ + "/xdg-cache");
    Save("XDG_CONFIG_HOME", dir_ + "/xdg-config");
    Save("QUARN_TAGS_PATH", std::nullopt);
  }
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
    std::filesystem::remove_all(dir_);
  }

  void Save(const std::string& var, std::optional<std::string> value) {
    const char* old = std::getenv(var.c_str());
    saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(var.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(var.c_str());
    }
  }

  static bool Exists(const std::string& p) { return std::filesystem::exists(p); }
  static unsigned Mode(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  static std::string Slurp(const std::string& p) { return lib::base::ReadFile(p).value_or(""); }

  std::string cache_db() const { return dir_ + "/xdg-cache/quarn/cache.db"; }
  std::string tags_db() const { return dir_ + "/xdg-config/quarn/tags.db"; }

  // The test's time: reads as a time point, and is set or advanced by
  // assignment; clock() hands it to the stores and caches under test.
  struct FakeNow {
    TimePoint t = TimePoint(std::chrono::seconds(1'800'000'000));
    operator TimePoint() const { return t; }
    auto time_since_epoch() const { return t.time_since_epoch(); }
    FakeNow& operator=(TimePoint v) {
      t = v;
      return *this;
    }
    template <class D>
    FakeNow& operator+=(D d) {
      return *this = t + std::chrono::duration_cast<TimePoint::duration>(d);
    }
  };

  // Reads now_ at each call; valid while the test runs.
  base::WallClock clock() const {
    return [this] { return base::Time::FromSystem(now_.t); };
  }

  std::string dir_;
  FakeNow now_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quarn::cache::testing
