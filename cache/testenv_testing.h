// Test support: a private temporary folder with XDG folders handed in as an
// environment record (env()), and a fake clock. Header-only; tests only.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cache/filestore.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/time.h"

namespace quarn::cache::testing {

// A small tmpfs of `size` bytes mounted on a new folder dir, unmounted and
// removed when it goes; mounted() is false when the test cannot mount one
// (not root, no mount rights), and the test then skips. Remount makes it
// read-only (or writable again) in place.
class SmallFilesystem {
 public:
  SmallFilesystem(std::string dir, size_t size) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (::geteuid() != 0) return;
    std::string opts = "size=" + std::to_string(size) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;
  ~SmallFilesystem() {
    if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);  // the test's folder goes anyway
  }
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  bool Remount(bool read_only) {
    unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, nullptr) == 0;
  }
  // Writes a file of zeros until the filesystem is full.
  void Fill() {
    std::ofstream f(dir_ + "/filler", std::ios::binary);
    std::string block(4096, '\0');
    while (f.write(block.data(), block.size()) && f.flush()) {
    }
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

class TempEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cachetest.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    env_ = base::Environment(
        {"XDG_CACHE_HOME=" + dir_ + "/xdg-cache", "XDG_CONFIG_HOME=" + dir_ + "/xdg-config"});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The variables the stores read: the test's XDG folders, and what Set adds.
  const base::Environment& env() const { return env_; }
  void Set(std::string_view var, std::string_view value) { env_ = env_.With(var, value); }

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
  base::Environment env_;
  FakeNow now_;
};

}  // namespace quarn::cache::testing
