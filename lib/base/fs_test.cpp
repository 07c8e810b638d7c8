/*
 * Checks the file, folder and path functions against exact results and exact error texts, so a
 * changed wording or operation name fails here. Tests on the FsTest fixture each work in a
 * temporary folder of their own, made before the test and removed with all its contents after it,
 * which lets them reuse short fixed names. An Error is true when it holds a failure, while a
 * Result is true when it holds a value: ASSERT_FALSE around WriteFile means the write worked, and
 * ASSERT_FALSE on a ReadFile result means the read failed.
 */
#include "lib/base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "lib/base/process.h"

namespace quarn::lib::base {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // The empty folder argument selects TempDir(), so $TMPDIR decides where the test files go.
  void SetUp() override { dir_ = *MkdirTemp("", "fs-test-*"); }
  void TearDown() override { ASSERT_FALSE(RemoveAll(dir_)); }
  std::string dir_;
};

TEST(Paths, FilepathMatchesGo) {
  // One input with the result expected from each of the four functions. For "a/b/../c/./d/", Clean
  // drops "b/.." and "." to give "a/c/d"; Dir cleans everything up to the last slash and so gives
  // the same, while Base ignores the trailing slash and gives "d". In "a.b/c" the dot lies before
  // the last slash, so there is no extension; in "a/../.." the last dot ends the path, so the
  // extension is "." alone.
  struct Case {
    const char* in;
    const char* clean;
    const char* dir;
    const char* base;
    const char* ext;
  } cases[] = {
      {"", ".", ".", ".", ""},
      {"/", "/", "/", "/", ""},
      {"a/b/../c/./d/", "a/c/d", "a/c/d", "d", ""},
      {"/../a//b", "/a/b", "/a", "b", ""},
      {"../../x", "../../x", "../..", "x", ""},
      {"a/../..", "..", ".", "..", "."},
      {"dir/file.tar.gz", "dir/file.tar.gz", "dir", "file.tar.gz", ".gz"},
      {"noext", "noext", ".", "noext", ""},
      {"a.b/c", "a.b/c", "a.b", "c", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filepath::Clean(c.in), c.clean) << c.in;
    EXPECT_EQ(filepath::Base(c.in), c.base) << c.in;
    EXPECT_EQ(filepath::Ext(c.in), c.ext) << c.in;
    EXPECT_EQ(filepath::Dir(c.in), c.dir) << c.in;
  }
  // The empty element is skipped, and cleaning then lets ".." cancel "b", leaving "a/c".
  EXPECT_EQ(filepath::Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(filepath::Join({"", ""}), "");
  EXPECT_EQ(filepath::Join({"/", "x"}), "/x");
}

TEST(UserDirs, FollowGoRules) {
  // Any absolute folders stand for the home and the cache; gtest's own
  // temporary one is at hand.
  const std::string home = testing::TempDir() + "u", cache = testing::TempDir() + "cache-u";
  Environment env({"HOME=" + home, "XDG_CACHE_HOME=" + cache});
  EXPECT_EQ(*UserHomeDir(env), home);
  EXPECT_EQ(*UserConfigDir(env), home + "/.config");
  EXPECT_EQ(*UserCacheDir(env), cache);
  // A relative value is an error even though HOME is still set: it does not fall back to
  // $HOME/.cache.
  env = env.With("XDG_CACHE_HOME", "rel/cache");
  EXPECT_EQ(UserCacheDir(env).error().Message(), "path in $XDG_CACHE_HOME is relative");
  // An empty variable counts as unset, so the cache lookup moves on to HOME, finds that empty too
  // and names both variables.
  env = env.With("XDG_CACHE_HOME", "").With("HOME", "");
  EXPECT_EQ(UserHomeDir(env).error().Message(), "$HOME is not defined");
  EXPECT_EQ(UserCacheDir(env).error().Message(), "neither $XDG_CACHE_HOME nor $HOME are defined");
  EXPECT_EQ(UserConfigDir(env).error().Message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
}

// The bounded reader refuses what is not a regular file without blocking
// (a FIFO with no writer would block a plain open forever) and stops at the
// cap even where the size is not known beforehand.
TEST_F(FsTest, ReadRegularFileRefusesOtherFilesAndStopsAtTheCap) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadRegularFile(fifo, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + fifo + ": not a regular file");
  EXPECT_TRUE(Is(r.error(), ErrNotRegular));
  EXPECT_EQ(ReadRegularFile("/dev/zero", 100).error().Message(),
            "open /dev/zero: not a regular file");
  EXPECT_EQ(ReadRegularFile(dir_, 100).error().Message(), "read " + dir_ + ": is a directory");
  EXPECT_TRUE(Is(ReadRegularFile(dir_ + "/none", 100).error(), ErrNotExist));

  ASSERT_FALSE(WriteFile(dir_ + "/f", std::string(100, 'x'), 0600));
  // The cap is inclusive: 100 bytes pass with a cap of 100 and fail with 99.
  EXPECT_EQ(ReadRegularFile(dir_ + "/f", 100)->size(), 100u);
  auto big = ReadRegularFile(dir_ + "/f", 99);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "read " + dir_ + "/f: file too large (over 99 bytes)");
  EXPECT_TRUE(Is(big.error(), ErrTooLarge));
  // One byte over 1 MiB. The message gives this cap in MiB, where the cap of 99 above was given in
  // bytes.
  ASSERT_FALSE(WriteFile(dir_ + "/mib", std::string((1 << 20) + 1, 'x'), 0600));
  EXPECT_EQ(ReadRegularFile(dir_ + "/mib", 1 << 20).error().Message(),
            "read " + dir_ + "/mib: file too large (over 1 MiB)");
  // /proc files report a size of 0 and still hold text; a read error is an error.
  EXPECT_TRUE(ReadRegularFile("/proc/self/status", 1 << 20).has_value());
  // This file opens normally, but reading at offset 0 hits an unmapped address. The failure must
  // come back as an error, not as an empty or shortened text.
  EXPECT_EQ(ReadRegularFile("/proc/self/mem", 1 << 20).error().Message(),
            "read /proc/self/mem: input/output error");
}

TEST_F(FsTest, ErrorsReadLikeGoAndKeepIdentity) {
  std::string missing = dir_ + "/x/y";
  auto r = ReadFile(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  EXPECT_FALSE(Is(r.error(), ErrExist));
  EXPECT_EQ(ErrnoOf(r.error()), ENOENT);
  EXPECT_EQ(Stat(missing).error().Message(), "stat " + missing + ": no such file or directory");
  EXPECT_EQ(Remove(missing).Message(), "remove " + missing + ": no such file or directory");
  // Opening a folder for reading succeeds on Linux and only the read fails, hence "read" and not
  // "open" in the text.
  EXPECT_EQ(ReadFile(dir_).error().Message(), "read " + dir_ + ": is a directory");
  EXPECT_TRUE(Is(Mkdir(dir_, 0700), ErrExist));
  ASSERT_FALSE(WriteFile(dir_ + "/f", "x", 0600));
  // The error names the parent that is in the way, "f", not the full path that was asked for.
  Error e = MkdirAll(dir_ + "/f/sub", 0700);
  EXPECT_EQ(e.Message(), "mkdir " + dir_ + "/f: not a directory");
  // Remove of a non-empty folder reports rmdir's error, not unlink's.
  ASSERT_FALSE(MkdirAll(dir_ + "/d/e", 0700));
  EXPECT_EQ(Remove(dir_ + "/d").Message(), "remove " + dir_ + "/d: directory not empty");
}

TEST_F(FsTest, FilesFoldersAndListing) {
  ASSERT_FALSE(MkdirAll(dir_ + "/a/b/c", 0750));
  ASSERT_FALSE(MkdirAll(dir_ + "/a/b/c", 0750));  // existing is fine
  // Only the owner bits are compared, because the umask may clear group bits from 0750.
  EXPECT_EQ(Stat(dir_ + "/a/b").value().Perm() & 0700, 0700u);
  ASSERT_FALSE(WriteFile(dir_ + "/a/z.txt", "zzz", 0644));
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end after the first "m".
  ASSERT_FALSE(WriteFile(dir_ + "/a/m.txt", std::string("m\0m", 3), 0644));
  EXPECT_EQ(*ReadFile(dir_ + "/a/m.txt"), std::string("m\0m", 3));
  auto entries = ReadDir(dir_ + "/a");
  ASSERT_TRUE(entries);
  // The folder "b" and the two files; "c" is missing because the listing does not descend.
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "b");
  EXPECT_TRUE((*entries)[0].is_dir);
  EXPECT_EQ((*entries)[1].name, "m.txt");
  EXPECT_TRUE((*entries)[2].is_regular);
  EXPECT_TRUE(Exists(dir_ + "/a/z.txt"));
  ASSERT_FALSE(RemoveAll(dir_ + "/a"));
  EXPECT_FALSE(Exists(dir_ + "/a"));
  EXPECT_FALSE(RemoveAll(dir_ + "/a"));  // missing is fine
}

TEST_F(FsTest, AtomicWriteReplacesWholeAndSetsMode) {
  std::string p = dir_ + "/config.json";
  ASSERT_FALSE(WriteFile(p, "old", 0644));
  ASSERT_FALSE(AtomicWriteFile(p, "new contents", 0600));
  EXPECT_EQ(*ReadFile(p), "new contents");
  // The mode comes from the call, not from the replaced file, which had 0644.
  EXPECT_EQ(Stat(p)->Perm(), 0600u);
  // Renaming onto a folder fails: the target stays and no temporary remains.
  ASSERT_FALSE(Mkdir(dir_ + "/taken", 0700));
  ASSERT_FALSE(WriteFile(dir_ + "/taken/keep", "k", 0600));
  EXPECT_TRUE(AtomicWriteFile(dir_ + "/taken", "data", 0600));
  EXPECT_EQ(*ReadFile(dir_ + "/taken/keep"), "k");
  // Just config.json and taken; a temporary left by the failed rename would be a third entry.
  EXPECT_EQ(ReadDir(dir_)->size(), 2u);
  // A missing folder fails before anything is written.
  EXPECT_TRUE(Is(AtomicWriteFile(dir_ + "/nope/x", "d", 0600), ErrNotExist));
}

TEST_F(FsTest, CreateTempAndMkdirTempFollowPattern) {
  auto f = CreateTemp(dir_, "quarn-*.pdf");
  ASSERT_TRUE(f) << f.error().Message();
  std::string base = filepath::Base(f->Name());
  EXPECT_TRUE(base.starts_with("quarn-") && base.ends_with(".pdf")) << base;
  // Longer than the pattern without its "*", so something was put in its place.
  EXPECT_GT(base.size(), std::string("quarn-.pdf").size());
  EXPECT_EQ(Stat(f->Name())->Perm(), 0600u);
  ASSERT_FALSE(f->Write("abc"));
  EXPECT_EQ(*ReadFile(f->Name()), "abc");
  auto g = CreateTemp(dir_, "plain");
  ASSERT_TRUE(g);
  EXPECT_TRUE(filepath::Base(g->Name()).starts_with("plain"));
  EXPECT_NE(f->Name(), g->Name());
  // A separator in the pattern is refused, which keeps the new file directly inside the given
  // folder.
  EXPECT_EQ(CreateTemp(dir_, "a/b*").error().Message(),
            "createtemp a/b*: pattern contains path separator");
  auto d = MkdirTemp(dir_, "tmpdir-*");
  ASSERT_TRUE(d);
  EXPECT_EQ(Stat(*d)->Perm(), 0700u);
}

TEST_F(FsTest, EvalSymlinksResolvesEveryLink) {
  ASSERT_FALSE(MkdirAll(dir_ + "/real/bin", 0755));
  ASSERT_FALSE(WriteFile(dir_ + "/real/bin/tool", "x", 0755));
  ASSERT_EQ(::symlink((dir_ + "/real").c_str(), (dir_ + "/link").c_str()), 0);
  // The expected path is itself resolved, since the temporary folder may lie behind a symbolic
  // link and dir_ would then differ from the result.
  auto real = filepath::EvalSymlinks(dir_ + "/real/bin/tool");
  ASSERT_TRUE(real);
  EXPECT_EQ(*filepath::EvalSymlinks(dir_ + "/link/bin/../bin/tool"), *real);
  EXPECT_TRUE(Is(filepath::EvalSymlinks(dir_ + "/link/none").error(), ErrNotExist));
}

TEST(Executable, ResolvesProcSelfExe) {
  auto exe = Executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(filepath::IsAbs(*exe));
  // The name of the test binary: renaming the build target means changing it here too.
  EXPECT_EQ(filepath::Base(*exe), "quarn_lib_base_test");
}

}  // namespace
}  // namespace quarn::lib::base
