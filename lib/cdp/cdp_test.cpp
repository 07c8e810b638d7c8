/*
 * Drives the DevTools connection, the page waits and the browser launcher without a real browser.
 * The connection and page tests talk over a socket pair to a peer thread, which parses
 * NUL-terminated commands and answers, stays silent or ends the stream as the test's callback
 * decides. The launcher tests run shell scripts in the browser's place: these speak over
 * descriptors 3 and 4 and can leave files for the test to read. The sweep tests build folders that
 * look left behind and check which ones go. Sleeps and polls set the order of commands, hang-ups
 * and process exits, so moving one can change what a test proves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/cdp/browser.h"
#include "lib/cdp/conn.h"
#include "lib/cdp/launcher.h"
#include "lib/testkit/env.h"

namespace quarn::lib::cdp {
namespace {

using namespace std::chrono_literals;

// The browser's side of a socket pair: reads NUL-framed commands and lets
// the test answer them.
class FakePeer {
 public:
  using OnCommand = std::function<void(const json::Value& cmd, FakePeer& peer)>;

  // A socket carries both directions, so the connection gets sv[0] as its read and its write
  // descriptor while the peer keeps sv[1]. The connection closes sv[0] itself and Loop closes
  // sv[1]. The thread starts last because Loop reads fd_ from its first step.
  explicit FakePeer(OnCommand on) : on_(std::move(on)) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    fd_ = sv[1];
    conn = Conn::Open(sv[0], sv[0], opts);
    reader_ = std::thread([this] { Loop(); });
  }
  // Conn::Open takes the options by value, so opts has to be filled in before that call; changing
  // the member later would not reach the connection.
  FakePeer(OnCommand on, ConnOptions o) : on_(std::move(on)) {
    opts = o;
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    fd_ = sv[1];
    conn = Conn::Open(sv[0], sv[0], opts);
    reader_ = std::thread([this] { Loop(); });
  }
  // The hang-up must come before the join, since Loop would otherwise sit in read on a quiet
  // connection. After the join on_ no longer runs, which is why variables it captures by reference
  // are declared before the peer in the tests.
  ~FakePeer() {
    Hangup();
    reader_.join();
  }

  // Called from the test's thread as well as from inside on_, so mu_ covers the whole frame and
  // two messages never interleave. A partial send goes on from off. A failed send just returns,
  // and MSG_NOSIGNAL makes a closed socket an error here instead of a SIGPIPE that would end the
  // test program.
  void Write(const std::string& raw) {
    std::lock_guard<std::mutex> l(mu_);
    std::string msg = raw;
    msg.push_back('\0');
    size_t off = 0;
    while (off < msg.size()) {
      ssize_t n = ::send(fd_, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // The result is pasted in as raw JSON, so the caller passes valid text. The command must carry
  // an integer id, as the optional is dereferenced unchecked; Conn::Send puts one in every
  // command.
  void Reply(const json::Value& cmd, const std::string& result) {
    Write("{\"id\":" + std::to_string(*cmd.GetInt64("id")) + ",\"result\":" + result + "}");
  }
  // A shutdown, not a close: it ends the read Loop is blocked in and gives the connection an end
  // of stream, while closing the descriptor stays with Loop.
  void Hangup() { ::shutdown(fd_, SHUT_RDWR); }

  ConnOptions opts;
  std::shared_ptr<Conn> conn;

 private:
  // One read can end in the middle of a command or bring several. The inner loop takes out each
  // whole frame and the unfinished tail waits in buf for the next read. The callback runs on this
  // thread, so one that sleeps also delays the commands behind it.
  void Loop() {
    std::string buf;
    char tmp[65536];
    while (true) {
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
      size_t nul;
      while ((nul = buf.find('\0')) != std::string::npos) {
        auto v = json::Parse(buf.substr(0, nul));
        buf.erase(0, nul + 1);
        if (v && on_) on_(*v, *this);
      }
    }
    ::close(fd_);
  }

  OnCommand on_;
  int fd_ = -1;
  std::mutex mu_;
  std::thread reader_;
};

std::string Method(const json::Value& cmd) {
  return cmd.GetString("method").value_or("");
}

TEST(Conn, RepliesMatchByIdAndEventsReachTheirSession) {
  std::vector<json::Value> held;
  std::mutex mu;
  // Nothing is answered until two commands are held, so both calls are pending at the same time.
  // Each result names the method it belongs to, which would expose replies handed to the wrong
  // caller.
  FakePeer peer([&](const json::Value& cmd, FakePeer& p) {
    std::lock_guard<std::mutex> l(mu);
    held.push_back(cmd);
    if (held.size() < 2) return;
    // Answer in reverse order, with events before and between.
    p.Write(R"({"method":"Page.loadEventFired","sessionId":"S1","params":{"n":1}})");
    // No listener is registered for S2, so this event has to be dropped; were it to reach the S1
    // listener, seen would hold 2 as well.
    p.Write(R"({"method":"Page.loadEventFired","sessionId":"S2","params":{"n":2}})");
    p.Reply(held[1], R"({"who":")" + Method(held[1]) + "\"}");
    p.Reply(held[0], R"({"who":")" + Method(held[0]) + "\"}");
  });
  std::mutex emu;
  std::vector<int64_t> seen;
  auto listener = peer.conn->Listen(
      "S1",
      [&](const Event& ev) {
        std::lock_guard<std::mutex> l(emu);
        seen.push_back(ev.params.GetInt64("n").value_or(0));
      },
      nullptr);
  Result<json::Value> a, b;
  std::thread ta([&] { a = peer.conn->Call(Background(), "A.one"); });
  // Lets A.one reach the peer first, so that held[0] is the command without a session and held[1]
  // the one sent in S1.
  std::this_thread::sleep_for(50ms);
  b = peer.conn->Call(Background(), "B.two", json::Value(), "S1");
  ta.join();
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(a->GetString("who"), "A.one");
  EXPECT_EQ(b->GetString("who"), "B.two");
  EXPECT_EQ(held[1].GetString("sessionId"), "S1");
  EXPECT_EQ(held[0].Find("sessionId"), nullptr);
  // Messages are dispatched in the order they were written, and the events went out ahead of both
  // replies. Once the two calls have returned, seen is therefore complete and needs no wait.
  std::lock_guard<std::mutex> l(emu);
  EXPECT_EQ(seen, std::vector<int64_t>{1});
}

TEST(Conn, ErrorAnswersAndTimeouts) {
  FakePeer peer([](const json::Value& cmd, FakePeer& p) {
    if (Method(cmd) == "Bad.call")
      p.Write("{\"id\":" + std::to_string(*cmd.GetInt64("id")) +
              R"(,"error":{"code":-32602,"message":"No target with given id found"}})");
    // Everything else goes unanswered.
  });
  auto bad = peer.conn->Call(Background(), "Bad.call");
  ASSERT_FALSE(bad);
  // ProtocolError contributes the message and the code in brackets, and Call puts the method in
  // front.
  EXPECT_EQ(bad.error().Message(), "Bad.call: No target with given id found (-32602)");
  // The typed error must still be found beneath the prefix that Call wraps around it.
  ASSERT_NE(base::As<ProtocolError>(bad.error()), nullptr);

  // A positive time-out replaces the connection's default command time-out for this one call.
  auto slow = peer.conn->Call(Background(), "Slow.call", json::Value(), "", 100ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(base::Is(slow.error(), base::DeadlineExceeded)) << slow.error().Message();

  auto [ctx, cancel] = base::WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  // Passes no time-out of its own, so it is the cancel after 50 ms that ends the wait, and the
  // message says canceled rather than deadline exceeded.
  auto cut = peer.conn->Call(ctx, "Slow.call");
  t.join();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), "Slow.call: context canceled");
  // The connection is still usable.
  EXPECT_FALSE(peer.conn->Err());
}

TEST(Conn, PendingCommandsFailWhenThePeerGoesAway) {
  struct Case {
    const char* name;
    std::function<void(FakePeer&)> end;
    const char* want;
  };
  std::vector<Case> cases = {
      {"hangup", [](FakePeer& p) { p.Hangup(); },
       "Wait.call: browser connection closed: the browser closed the pipe"},
      {"garbage", [](FakePeer& p) { p.Write("not json"); },
       "Wait.call: browser connection closed: invalid message from browser: "},
      {"not an object", [](FakePeer& p) { p.Write("[1,2]"); },
       "Wait.call: browser connection closed: invalid message from browser: not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set when the command has reached the peer. The helper thread waits for it, so the connection
    // ends with Wait.call pending; ending it earlier would only test a call on a closed
    // connection.
    std::atomic<bool> got{false};
    FakePeer peer([&](const json::Value&, FakePeer&) { got = true; });
    std::atomic<int> closed{0};
    auto listener = peer.conn->Listen("S", nullptr, [&](const Error& e) {
      if (base::Is(e, ErrClosed)) ++closed;
    });
    std::thread t([&] {
      while (!got) std::this_thread::sleep_for(5ms);
      c.end(peer);
    });
    auto start = base::Clock::now();
    auto r = peer.conn->Call(Background(), "Wait.call");
    t.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrClosed));
    // With rfind limited to position 0 this is a prefix test. The garbage case needs it, because
    // the parser's own words follow the expected text.
    EXPECT_EQ(r.error().Message().rfind(c.want, 0), 0u) << r.error().Message();
    EXPECT_LT(base::Clock::now() - start, 5s);
    // No wait is needed here: Close tells the listeners before it fails the pending commands, so
    // the count has been raised by the time Call returns.
    EXPECT_EQ(closed, 1);
    // Later commands fail at once.
    auto again = peer.conn->Call(Background(), "After.close");
    // The connection keeps the error it was closed with, and Send hands it to the reply callback
    // without writing anything.
    ASSERT_FALSE(again);
    EXPECT_TRUE(base::Is(again.error(), ErrClosed));
  }
}

TEST(Conn, DetachedSessionFailsOnlyItsCommands) {
  std::atomic<int> count{0};
  // The S1 command arrives first and is left unanswered. Root.call is the second, so the detach
  // event goes out while both are pending. The event has no sessionId at its top level and names
  // the ended session in its params.
  FakePeer peer([&](const json::Value& cmd, FakePeer& p) {
    if (++count == 2)
      p.Write(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1"}})");
    if (Method(cmd) == "Root.call") {
      // Leaves time for the detach to be handled before this reply, so that the success of
      // Root.call shows a command outside S1 living through it.
      std::this_thread::sleep_for(50ms);
      p.Reply(cmd, "{}");
    }
  });
  std::atomic<bool> told{false};
  auto listener =
      peer.conn->Listen("S1", nullptr, [&](const Error& e) { told = base::Is(e, ErrDetached); });
  Result<json::Value> in_session;
  std::thread t([&] { in_session = peer.conn->Call(Background(), "Page.navigate", {}, "S1"); });
  std::this_thread::sleep_for(50ms);
  auto root = peer.conn->Call(Background(), "Root.call");
  t.join();
  ASSERT_FALSE(in_session);
  EXPECT_TRUE(base::Is(in_session.error(), ErrDetached)) << in_session.error().Message();
  EXPECT_TRUE(root) << root.error().Message();
  // Detach calls on_close before it fails the session's commands, so the flag is set once the
  // joined call has returned.
  EXPECT_TRUE(told);
}

// The waits of a page end with the connection: a load that never finishes
// and a page that never goes quiet both return ErrClosed once the browser
// hangs up, long before their time-out.
TEST(Page, WaitsEndWhenTheBrowserGoesAway) {
  for (bool stable : {false, true}) {
    SCOPED_TRACE(stable ? "WaitStable" : "WaitLoad");
    std::atomic<bool> ready{false};
    FakePeer peer([&](const json::Value& cmd, FakePeer& p) {
      if (Method(cmd) == "Target.attachToTarget") p.Reply(cmd, R"({"sessionId":"S1"})");
      if (Method(cmd) == "Network.enable") {
        // A request that never ends keeps the page from settling.
        p.Write(
            R"({"method":"Network.requestWillBeSent","sessionId":"S1","params":{"requestId":"r1"}})");
        p.Reply(cmd, "{}");
        ready = true;
      }
      // Runtime.evaluate is never answered: the document never loads.
    });
    auto page = Browser(peer.conn).Attach(Background(), "T1");
    ASSERT_TRUE(page) << page.error().Message();
    // The 60 s are only a backstop. A wait that missed the hang-up would run into them and show up
    // as DeadlineExceeded in the last check.
    auto [ctx, cancel] = base::WithTimeout(Background(), 60s);
    Error err;
    std::thread t([&] { err = stable ? (*page)->WaitStable(ctx, 500ms) : (*page)->WaitLoad(ctx); });
    while (!ready) std::this_thread::sleep_for(5ms);
    // Gives the thread time to be inside its wait, so that the hang-up interrupts it rather than
    // coming before it.
    std::this_thread::sleep_for(200ms);
    peer.Hangup();
    t.join();
    cancel();
    EXPECT_TRUE(base::Is(err, ErrClosed)) << err.Message();
    EXPECT_FALSE(base::Is(err, base::DeadlineExceeded)) << err.Message();
  }
}

TEST(Conn, LargeAndOversizedMessages) {
  ConnOptions o;
  // The limit is 4 << 20 = 4194304 bytes. The 3 MiB body of Big.call stays below it, and the
  // doubled one of Huge.call, 6 MiB, goes over.
  o.max_message = 4 << 20;
  std::string big(3 << 20, 'x');
  FakePeer peer(
      [&](const json::Value& cmd, FakePeer& p) {
        if (Method(cmd) == "Big.call") p.Reply(cmd, "{\"body\":\"" + big + "\"}");
        if (Method(cmd) == "Huge.call") p.Reply(cmd, "{\"body\":\"" + big + big + "\"}");
        if (Method(cmd) == "Small.call") p.Reply(cmd, "{}");
      },
      o);
  auto r = peer.conn->Call(Background(), "Big.call");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->GetString("body")->size(), big.size());
  auto huge = peer.conn->Call(Background(), "Huge.call");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().Message(), "Huge.call: browser message exceeds 4194304 bytes");
  // The oversized reply is dropped up to its NUL and fails its own command alone, so the next
  // message is again read from its first byte.
  EXPECT_TRUE(peer.conn->Call(Background(), "Small.call"));
}

TEST(Launcher, SwitchesUseThePipeAndAFreshProfile) {
  Launcher l;
  l.Set("user-agent", "UA/1").Delete("disable-sync");
  auto args = l.Args("/tmp/p");
  auto has = [&](const std::string& a) {
    return std::find(args.begin(), args.end(), a) != args.end();
  };
  EXPECT_TRUE(has("--remote-debugging-pipe"));
  EXPECT_TRUE(has("--headless"));
  EXPECT_TRUE(has("--user-agent=UA/1"));
  // Several values of one switch are joined by commas into a single argument.
  EXPECT_TRUE(has("--disable-features=site-per-process,TranslateUI"));
  EXPECT_TRUE(has("--enable-features=NetworkService,NetworkServiceInProcess"));
  EXPECT_FALSE(has("--disable-sync"));
  EXPECT_EQ(args.back(), "--user-data-dir=/tmp/p");
  // The pipe is to be the only control channel, so no argument may mention a debugging port.
  for (const auto& a : args) EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos);
  // Setting a switch a second time replaces its value.
  l.Set("user-agent", "UA/2");
  EXPECT_EQ(l.Get("user-agent"), "UA/2");
}

// A stand-in browser: waits for the first command, answers it, records what
// it was given and leaves a child of its own running.
constexpr const char* kFakeBrowser = R"SH(
out="$FAKE_OUT"
head -c 1 <&3 >/dev/null
printf '{"id":1,"result":{"product":"Fake/1"}}\000' >&4
env > "$out/env"
ps -o pgid= -p $$ | tr -d ' ' > "$out/pgid"
if [ -e /proc/$$/fd/$FAKE_FD ]; then echo leaked > "$out/fd"; else echo none > "$out/fd"; fi
for a in "$@"; do echo "$a"; done > "$out/args"
sleep 60 &
echo $! > "$out/child"
exec sleep 60
)SH";

// The stat line reads "pid (name) state ...", and the name may itself hold brackets and spaces, so
// the search runs back from the last ')'. In "42 (a) b) S 1" the state is the S two characters
// after it. A zombie, state Z, counts as dead: it has ended and only waits to be reaped.
bool Alive(pid_t pid) {
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  size_t rp = stat->rfind(')');
  return rp != std::string::npos && rp + 2 < stat->size() && (*stat)[rp + 2] != 'Z';
}

// The script writes its files while the test is already running, so this polls for about 2 s, 200
// rounds of 10 ms. The newline at the end marks a finished write; a file that is still empty is
// tried again. A time-out gives an empty string.
std::string ReadTrim(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    auto s = base::ReadFile(path);
    if (s && !s->empty() && s->back() == '\n') return s->substr(0, s->size() - 1);
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

TEST(Launcher, LaunchesInItsOwnGroupAndKillsEverything) {
  testkit::TempDir out;
  testkit::TempDir bin;
  std::string path = bin.WriteFile("fake-browser", std::string("#!/bin/sh\n") + kFakeBrowser, 0755);
  // F_DUPFD takes the lowest free number from 20 up, which keeps the copy clear of 3 and 4, the
  // script's pipe descriptors.
  int leaked = ::fcntl(2, F_DUPFD, 20);  // no close-on-exec: must still not reach the child
  ASSERT_GE(leaked, 0);
  Launcher l;
  l.Bin(path).Env({"FAKE_OUT=" + out.Path(), "FAKE_FD=" + std::to_string(leaked),
                   "PATH=/usr/bin:/bin", "ONLY=this"});
  auto p = l.Launch(Background());
  ::close(leaked);
  ASSERT_TRUE(p) << p.error().Message();
  std::string dir = (*p)->Dir();
  EXPECT_TRUE(base::Exists((*p)->ProfileDir()));
  EXPECT_EQ(base::Stat(dir)->Perm(), 0700u);

  EXPECT_EQ(ReadTrim(out.Join("fd")), "none");
  // A group id equal to the process id means the browser leads a group of its own, so one signal
  // to the group reaches its children too.
  EXPECT_EQ(ReadTrim(out.Join("pgid")), std::to_string((*p)->Pid()));
  // The script writes this file last. Once it is complete the env and args files are as well, and
  // they can be read below without polling.
  std::string child = ReadTrim(out.Join("child"));
  ASSERT_FALSE(child.empty());
  auto env = base::ReadFile(out.Join("env"));
  EXPECT_NE(env->find("ONLY=this\n"), std::string::npos);
  // HOME is not in the list given to Env, so finding it would mean that the test's own environment
  // had leaked through.
  EXPECT_EQ(env->find("HOME="), std::string::npos);
  auto args = base::ReadFile(out.Join("args"));
  EXPECT_NE(args->find("--user-data-dir=" + (*p)->ProfileDir() + "\n"), std::string::npos);

  (*p)->Kill(0s);
  // Checked without polling: when Kill returns, the browser itself must already be gone or a
  // zombie.
  EXPECT_FALSE(Alive((*p)->Pid()));
  // The group's SIGKILL reaches the grandchild at once, but it dies when it
  // next runs: on a loaded machine that can be a moment later.
  pid_t grandchild = static_cast<pid_t>(std::stol(child));
  for (int i = 0; i < 500 && Alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(Alive(grandchild));
  EXPECT_FALSE(base::Exists(dir));
  EXPECT_TRUE(base::Is((*p)->conn()->Err(), ErrClosed));
}

// A folder as a launch killed outright leaves it: the log and a profile
// holding a link to a file outside (the browser's own lock is one).
void MakeLeftFolder(const testkit::TempDir& tmp, const std::string& name,
                    const std::string& outside) {
  tmp.WriteFile(name + "/browser.log", "log\n");
  tmp.WriteFile(name + "/profile/Default/Preferences", "{}");
  // A sweep has to remove the link and leave the file it names; the tests check that file
  // afterwards.
  ASSERT_EQ(::symlink(outside.c_str(), tmp.Join(name + "/profile/SingletonLock").c_str()), 0);
}

// Sets the access and modification times to the present less the given span, in whole seconds. A
// link would be changed itself, not the file it points to.
void Backdate(const std::string& path, std::chrono::seconds by) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - by.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The folders of launches whose process was killed go; a live launch's
// folder, a folder a running browser names, links, other names, other
// owners' folders and a folder just made stay.
TEST(Launcher, SweepsOnlyFoldersLeftByKilledLaunches) {
  testkit::TempDir tmp;
  testkit::TempDir elsewhere;
  const std::string outside = elsewhere.WriteFile("keep", "x");
  // Has a name the sweep would match but lies outside the swept directory, where only the link
  // quarn-browser-7 leads to it.
  const std::string target = elsewhere.Join("quarn-browser-7");
  MakeLeftFolder(tmp, "quarn-browser-1", outside);  // killed: goes
  MakeLeftFolder(tmp, "quarn-browser-2", outside);  // its lock is held: stays
  MakeLeftFolder(tmp, "quarn-browser-3", outside);  // a running browser names it: stays
  MakeLeftFolder(tmp, "other-4", outside);
  MakeLeftFolder(tmp, "quarn-browser-x5", outside);
  ASSERT_FALSE(base::MkdirAll(tmp.Join("quarn-browser-6"), 0700));  // just made: stays
  ASSERT_FALSE(base::MkdirAll(tmp.Join("quarn-browser-8"), 0700));  // made long ago: goes
  Backdate(tmp.Join("quarn-browser-8"), 1h);
  ASSERT_FALSE(base::MkdirAll(target + "/profile", 0700));
  ASSERT_EQ(::symlink(target.c_str(), tmp.Join("quarn-browser-7").c_str()), 0);
  tmp.WriteFile("quarn-browser-9", "a file");
  // Only root may give a folder to another owner, so without root that case is left out.
  const bool root = ::geteuid() == 0;
  if (root) {
    MakeLeftFolder(tmp, "quarn-browser-10", outside);
    ASSERT_EQ(::chown(tmp.Join("quarn-browser-10").c_str(), 65534, 65534), 0);
  }

  int held = ::open(tmp.Join("quarn-browser-2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // A shell that runs script with arg on its command line, once it shows.
  auto naming = [](const std::string& script, const std::string& arg) {
    base::Command cmd;
    cmd.path = "/bin/sh";
    // After -c and the script, the next word becomes $0 and arg becomes $1. The scripts use
    // neither; arg is there to be seen on the command line.
    cmd.argv = {"/bin/sh", "-c", script, "sh", arg};
    auto p = base::Process::Start(Background(), cmd);
    // A process just started may still show its parent's command line until its exec, so a sweep
    // run too early could miss arg. The loop gives it up to 5 s, and a failed start skips it and
    // returns the error.
    for (int i = 0; p && i < 500; ++i) {
      auto line = base::ReadFile("/proc/" + std::to_string((*p)->Pid()) + "/cmdline");
      if (line && line->find(arg) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    return p;
  };
  auto running = naming("sleep 60", "--user-data-dir=" + tmp.Join("quarn-browser-3/profile"));
  ASSERT_TRUE(running) << running.error().Message();
  // The crash handler of the browser that left quarn-browser-1 lingers.
  auto lingering = naming("while :; do sleep 0.1; done",
                          "--database=" + tmp.Join("quarn-browser-1/profile/Crash Reports"));
  // This process names a path inside quarn-browser-1, but with --database and not --user-data-dir,
  // and it must not spare the folder.
  ASSERT_TRUE(lingering) << lingering.error().Message();

  // The two are quarn-browser-1 and quarn-browser-8. Number 6 is empty and younger than the one
  // minute passed in, so it stays, while number 8 is empty too but an hour old.
  EXPECT_EQ(SweepStaleFolders(tmp.Path(), 1min, std::chrono::system_clock::now()), 2);
  (*running)->Kill();
  (void)(*running)->Wait();  // killed on purpose
  ::close(held);
  for (int i = 0; i < 500 && !(*lingering)->Exited(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE((*lingering)->Exited()) << "the helper goes with its folder";
  (*lingering)->Kill();
  (void)(*lingering)->Wait();  // killed, by the sweep or here

  struct Want {
    std::string name;
    bool kept;
  } wants[] = {{"quarn-browser-1", false}, {"quarn-browser-2", true},  {"quarn-browser-3", true},
               {"other-4", true},          {"quarn-browser-x5", true}, {"quarn-browser-6", true},
               {"quarn-browser-7", true},  {"quarn-browser-8", false}, {"quarn-browser-9", true}};
  for (const auto& w : wants) EXPECT_EQ(base::Exists(tmp.Join(w.name)), w.kept) << w.name;
  if (root) {
    EXPECT_TRUE(base::Exists(tmp.Join("quarn-browser-10")));
  }
  EXPECT_TRUE(base::Exists(target + "/profile")) << "a link is never followed";
  EXPECT_TRUE(base::Exists(outside)) << "a link below a folder is removed, not what it names";

  // Once nothing holds them, the others go too.
  EXPECT_EQ(SweepStaleFolders(tmp.Path(), 1min, std::chrono::system_clock::now() + 1h), 3);
  // The sweep above was given a clock one hour ahead, which takes number 6 past the minute.
  // Numbers 2 and 3 went with it, their lock closed and their process reaped, and that makes
  // three.
  EXPECT_FALSE(base::Exists(tmp.Join("quarn-browser-6")));
}

// A launch sweeps the folder a killed launch left in its TMPDIR, and its
// own folder is spared by any sweep while it lives.
TEST(Launcher, LaunchSweepsWhatKilledLaunchesLeft) {
  testkit::TempDir tmp;
  testkit::TempDir out;
  testkit::TempDir bin;
  const std::string outside = out.WriteFile("keep", "x");
  MakeLeftFolder(tmp, "quarn-browser-42", outside);
  std::string path = bin.WriteFile("fake-browser", std::string("#!/bin/sh\n") + kFakeBrowser, 0755);
  Launcher l;
  // The TMPDIR in this list decides where the launch makes its folder and which directory it
  // sweeps first. Nothing here opens descriptor 99; the script just needs a number to look for.
  l.Bin(path).Env(
      {"FAKE_OUT=" + out.Path(), "FAKE_FD=99", "PATH=/usr/bin:/bin", "TMPDIR=" + tmp.Path()});
  auto p = l.Launch(Background());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_FALSE(base::Exists(tmp.Join("quarn-browser-42")));
  EXPECT_EQ(base::filepath::Dir((*p)->Dir()), tmp.Path());
  // An flock belongs to the open file description, so a fresh open of the folder conflicts with
  // the launch's lock even inside the same process.
  int probe = ::open((*p)->Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the launch holds its folder's lock";
  ::close(probe);
  // With no minimum age and the clock an hour ahead, youth cannot be what spares the live folder.
  EXPECT_EQ(SweepStaleFolders(tmp.Path(), 0s, std::chrono::system_clock::now() + 1h), 0);
  EXPECT_TRUE(base::Exists((*p)->ProfileDir()));
  (*p)->Kill(0s);
  EXPECT_FALSE(base::Exists((*p)->Dir()));
  EXPECT_TRUE(base::Exists(outside));
}

TEST(Launcher, BrowserThatWillNotStart) {
  testkit::TempDir bin;
  struct Case {
    const char* name;
    const char* script;
    const char* want;
  };
  // Three ways to fail: a script that exits has its status and its error output reported, one that
  // sends a framed message that is not JSON closes the connection, and one that says nothing runs
  // into the start time-out.
  std::vector<Case> cases = {
      {"exits", "echo 'Running as root without --no-sandbox is not supported.' >&2\nexit 1\n",
       "browser exited before answering (exit status 1): Running as root without --no-sandbox is "
       "not supported."},
      {"garbage", "printf 'hello\\000' >&4\nexec sleep 60\n",
       "Browser.getVersion: browser connection closed: invalid message from browser: "},
      {"silent", "exec sleep 60\n", "Browser.getVersion: context deadline exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = bin.WriteFile(c.name, std::string("#!/bin/sh\n") + c.script, 0755);
    Launcher l;
    // Keeps the silent case down to 300 ms, as nothing else would end its wait.
    l.Bin(path).StartTimeout(300ms);
    auto p = l.Launch(Background());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message().rfind(c.want, 0), 0u) << p.error().Message();
  }
  // With no program to run there is no exit status or output to report, so the system's own error
  // has to come through.
  Launcher missing;
  missing.Bin(bin.Join("nope"));
  auto p = missing.Launch(Background());
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().Message().find("no such file or directory"), std::string::npos)
      << p.error().Message();
}

}  // namespace
}  // namespace quarn::lib::cdp
