#include "lib/base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "lib/base/fs.h"

namespace quarn::lib::base {
namespace {

using namespace std::chrono_literals;

Command Sh(std::string script) {
  return Command{.argv = {"/bin/sh", "-c", std::move(script)}};
}

TEST(Process, ExitStatusTexts) {
  struct Case {
    const char* script;
    int code;
    const char* err;  // empty: success
  } cases[] = {
      {"exit 0", 0, ""},
      {"exit 3", 3, "exit status 3"},
      {"kill -9 $$", -1, "signal: killed"},
      {"kill -TERM $$", -1, "signal: terminated"},
  };
  for (const auto& c : cases) {
    auto r = RunCommand(Background(), Sh(c.script));
    EXPECT_EQ(r.exit_code, c.code) << c.script;
    EXPECT_EQ(r.error ? r.error.Message() : "", c.err) << c.script;
  }
  auto r = RunCommand(Background(), Sh("exit 7"));
  const ExitError* ee = As<ExitError>(r.error);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->ExitCode(), 7);
}

TEST(Process, StdinOutputsAndBounds) {
  Command cat{.argv = {"cat"}, .stdin_data = std::string(200000, 'x') + "end"};
  auto r = RunCommand(Background(), cat);
  ASSERT_TRUE(r.Ok()) << r.error.Message();
  EXPECT_EQ(r.out.data.size(), 200003u);  // larger than a pipe buffer both ways
  EXPECT_TRUE(r.out.data.ends_with("end"));

  auto none = RunCommand(Background(), Command{.argv = {"cat"}});  // stdin is /dev/null
  EXPECT_TRUE(none.Ok());
  EXPECT_EQ(none.out.data, "");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "from a descriptor", 17), 17);
  close(fds[1]);
  auto piped = RunCommand(Background(), Command{.argv = {"cat"}, .stdin_fd = fds[0]});
  close(fds[0]);
  EXPECT_TRUE(piped.Ok());
  EXPECT_EQ(piped.out.data, "from a descriptor");

  Command big = Sh("head -c 100000 /dev/zero; echo oops >&2");
  big.out = Stdio::Capture(10);
  r = RunCommand(Background(), big);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.out.data.size(), 10u);
  EXPECT_EQ(r.out.total, 100000u);
  EXPECT_TRUE(r.out.Truncated());
  EXPECT_EQ(r.err_out.data, "oops\n");
  EXPECT_FALSE(r.err_out.Truncated());

  Command quiet = Sh("echo hidden; echo hidden >&2");
  quiet.out = Stdio::Null();
  quiet.err = Stdio::Null();
  r = RunCommand(Background(), quiet);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.out.total + r.err_out.total, 0u);
}

TEST(Process, EnvironmentAndWorkingFolder) {
  Command c = Sh("echo \"$FOO|${HOME-unset}\"; pwd");
  c.env = std::vector<std::string>{"FOO=old", "FOO=bar"};  // the last one wins
  c.dir = "/";
  auto r = RunCommand(Background(), c);
  ASSERT_TRUE(r.Ok()) << r.error.Message();
  EXPECT_EQ(r.out.data, "bar|unset\n/\n");

  c.dir = "/nonexistent-dir";
  r = RunCommand(Background(), c);
  EXPECT_EQ(r.error.Message(), "chdir /nonexistent-dir: no such file or directory");
  EXPECT_EQ(RunCommand(Background(), Command{.argv = {"/nonexistent/prog"}}).error.Message(),
            "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(Process, DeadlineKillsWholeGroupPromptly) {
  // The grandchild holds the output pipe too: killing only the child would
  // leave Wait hanging on it.
  Command c = Sh("sleep 30 & sleep 30");
  c.timeout = 200ms;
  auto start = Clock::now();
  auto r = RunCommand(Background(), c);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(r.error.Message(), "signal: killed");
  EXPECT_TRUE(IsTimeout(r.error));

  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  r = RunCommand(ctx, Sh("sleep 30"));
  t.join();
  EXPECT_EQ(r.error.Message(), "signal: killed");
  EXPECT_TRUE(Is(r.error, Canceled));
}

TEST(Process, StartKillWait) {
  auto p = Process::Start(Background(), Command{.argv = {"sleep", "30"}});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_GT((*p)->Pid(), 0);
  EXPECT_FALSE((*p)->Exited());
  (*p)->Kill();
  Error e = (*p)->Wait();
  EXPECT_EQ(e.Message(), "signal: killed");
  EXPECT_FALSE(IsTimeout(e));
  EXPECT_EQ((*p)->Wait(), e);  // a second Wait gives the same result
  EXPECT_EQ((*p)->ExitCode(), -1);
  EXPECT_TRUE((*p)->Exited());
}

TEST(Process, DetachedWorkerLeadsItsOwnSession) {
  auto dir = *MkdirTemp("", "detached-*");
  std::string out = dir + "/out";
  // The worker records its PID and session; it outlives nothing here but is
  // never tied to this process's group.
  Command c =
      Sh("echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > " + out + ".tmp; mv " + out + ".tmp " + out);
  auto pid = StartDetached(c);
  ASSERT_TRUE(pid) << pid.error().Message();
  std::string got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    if (auto r = ReadFile(out)) got = *r;
  }
  EXPECT_EQ(got, std::to_string(*pid) + " " + std::to_string(*pid) + "\n");
  (void)RemoveAll(dir);  // cleanup
}

TEST(Process, OnlyStandardAndMappedDescriptorsAreInherited) {
  // Two descriptors deliberately without O_CLOEXEC: one above every mapped
  // number and one below the mapped number 41, which must not show through.
  int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  ASSERT_EQ(::fcntl(50, F_GETFD), -1);
  ASSERT_EQ(::fcntl(40, F_GETFD), -1);
  ASSERT_EQ(::dup2(leak, 50), 50);
  ASSERT_EQ(::dup2(leak, 40), 40);
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  Command c = Sh("");
  c.argv = {"/bin/bash", "-c",
            "echo mapped >&41; for fd in 40 50 " + std::to_string(leak) +
                "; do test -e /proc/self/fd/$fd && echo leaked $fd; done; true"};
  c.extra_fds = {{41, p[1]}};
  auto r = RunCommand(Background(), c);
  ::close(p[1]);
  std::string got(64, '\0');
  ssize_t n = ::read(p[0], got.data(), got.size());
  got.resize(n > 0 ? static_cast<size_t>(n) : 0);
  for (int fd : {p[0], leak, 40, 50}) ::close(fd);
  ASSERT_TRUE(r.Ok()) << r.error.Message();
  EXPECT_EQ(r.out.data, "");
  EXPECT_EQ(got, "mapped\n");
}

class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *MkdirTemp("", "lookpath-*");
    old_path_ = LookupEnv("PATH");
    ASSERT_FALSE(WriteFile(dir_ + "/tool", "#!/bin/sh\n", 0755));
    ASSERT_FALSE(WriteFile(dir_ + "/plain", "data", 0644));
  }
  void TearDown() override {
    if (old_path_) (void)Setenv("PATH", *old_path_);  // restoring
    (void)RemoveAll(dir_);                            // cleanup
  }
  std::string dir_;
  std::optional<std::string> old_path_;
};

TEST_F(LookPathTest, SkipsEmptyAndRelativeEntries) {
  (void)Setenv("PATH", ":rel/bin:" + dir_);  // set up on a path just made
  EXPECT_EQ(*LookPath("tool"), dir_ + "/tool");

  // The working folder holds the tool, but only "" and relative entries point there.
  auto wd = *Getwd();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  (void)Setenv("PATH", ":.:./");  // set up on a path just made
  auto r = LookPath("tool");
  ASSERT_EQ(::chdir(wd.c_str()), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exec: \"tool\": executable file not found in $PATH");
  EXPECT_TRUE(Is(r.error(), ErrExecNotFound));

  (void)Setenv("PATH", dir_);       // set up on a path just made
  EXPECT_FALSE(LookPath("plain"));  // not executable
  EXPECT_EQ(LookPath("./no-such").error().Message(),
            "exec: \"./no-such\": stat ./no-such: no such file or directory");
  EXPECT_EQ(LookPath(dir_).error().Message(), "exec: \"" + dir_ + "\": is a directory");
  EXPECT_EQ(*LookPath(dir_ + "/tool"), dir_ + "/tool");
  auto run = RunCommand(Background(), Command{.argv = {"gh-missing-tool"}});
  EXPECT_EQ(run.error.Message(), "exec: \"gh-missing-tool\": executable file not found in $PATH");
}

TEST(Environment, HelpersRoundTrip) {
  ASSERT_FALSE(Setenv("QUARN_PROCESS_TEST", "a=b"));
  EXPECT_EQ(Getenv("QUARN_PROCESS_TEST"), "a=b");
  auto env = Environ();
  EXPECT_NE(std::find(env.begin(), env.end(), "QUARN_PROCESS_TEST=a=b"), env.end());
  ASSERT_FALSE(Unsetenv("QUARN_PROCESS_TEST"));
  EXPECT_FALSE(LookupEnv("QUARN_PROCESS_TEST").has_value());
  EXPECT_EQ(Getenv("QUARN_PROCESS_TEST"), "");
  EXPECT_EQ(Setenv("A=B", "x").Message(), "setenv: invalid argument");
  EXPECT_EQ(Setenv("", "x").Message(), "setenv: invalid argument");
}

// A handed-in record: names match whole (a prefix is another variable),
// the first of repeated names counts, and With and Without leave the record
// they start from as it was.
TEST(Environment, RecordLooksUpWholeNames) {
  const Environment env({"HOME=/h", "HOMEDIR=/x", "EMPTY=", "A=1=2", "A=shadowed"});
  EXPECT_EQ(env.Lookup("HOME"), "/h");
  EXPECT_EQ(env.Lookup("HOM"), std::nullopt);
  EXPECT_EQ(env.Lookup("EMPTY"), "");
  EXPECT_EQ(env.Get("A"), "1=2");
  EXPECT_EQ(env.Get("MISSING"), "");
  Environment next = env.With("HOME", "/n").With("NEW", "v").Without("A");
  EXPECT_EQ(next.Entries(), (std::vector<std::string>{"HOME=/n", "HOMEDIR=/x", "EMPTY=", "NEW=v"}));
  EXPECT_EQ(env.Get("HOME"), "/h");
  EXPECT_TRUE(Environment().Entries().empty());
  EXPECT_EQ(*UserConfigDir(Environment({"HOME=/h"})), "/h/.config");
  EXPECT_EQ(*UserCacheDir(Environment({"HOME=/h", "XDG_CACHE_HOME=/c"})), "/c");
  EXPECT_EQ(UserConfigDir(Environment({"XDG_CONFIG_HOME=rel"})).error().Message(),
            "path in $XDG_CONFIG_HOME is relative");
}

}  // namespace
}  // namespace quarn::lib::base

namespace quarn::lib::base {
namespace {

TEST(ProcessHandle, CommandLineEnvironAndSignals) {
  auto argv = CommandLine();
  ASSERT_TRUE(argv);
  ASSERT_FALSE(argv->empty());
  EXPECT_NE((*argv)[0].find("quarn_lib_base_test"), std::string::npos) << (*argv)[0];

  Command cmd;
  cmd.argv = {"/bin/sleep", "30"};
  cmd.env = std::vector<std::string>{"MARKER_FOR_TEST=yes", "PATH=/usr/bin:/bin"};
  auto p = Process::Start(Background(), cmd);
  ASSERT_TRUE(p);
  // Until the child has run exec, /proc shows the environment it was made with.
  bool found = false;
  for (int k = 0; k < 200 && !found; k++) {
    auto env = ProcessEnviron((*p)->Pid());
    ASSERT_TRUE(env);
    found = std::find(env->begin(), env->end(), "MARKER_FOR_TEST=yes") != env->end();
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
  auto h = ProcessHandle::Open((*p)->Pid());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Alive());
  EXPECT_FALSE(h->Signal(SIGTERM));
  EXPECT_EQ((*p)->Wait().Message(), "signal: terminated");
  EXPECT_FALSE(h->Alive());
  EXPECT_FALSE(ProcessHandle::Open(0));
  EXPECT_FALSE(ProcessHandle::Open(-1));
}

}  // namespace
}  // namespace quarn::lib::base
