/*
 * Drives OutputWriter through a std::ostream over real descriptors (pipes, /dev/full, /dev/null)
 * and checks what arrives, which failure is kept and how often the callbacks run. A descriptor is
 * opened before its writer and closed after it, because the writer's destructor still flushes to
 * it. The ReaderWatch test passes the news from the watching thread to the test through a promise.
 */
#include "lib/base/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <ostream>
#include <string>

namespace quarn::lib::base {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  // The write end must go first, or read would wait for more instead of returning 0. A writer over
  // w has to be destroyed before this call, so that its last flush gets in.
  std::string ReadAll() {
    ::close(w);
    w = -1;
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(OutputWriter, PassesTextThroughInOrder) {
  Pipe p;
  // More than the 8192 bytes of the writer's buffer, so xsputn drains that and writes this text
  // directly. It must still fit in the pipe, as nobody reads until the writer is gone.
  std::string big(20000, 'x');
  {
    OutputWriter w(p.w);
    std::ostream os(&w);
    os << "a" << 1 << '\n';
    os.write(big.data(), static_cast<std::streamsize>(big.size()));
    os << "end\n";
    os.flush();
    EXPECT_TRUE(os.good());
    EXPECT_FALSE(w.Failed());
    EXPECT_FALSE(w.Err());
    os << "kept until the writer goes";
  }
  EXPECT_EQ(p.ReadAll(), "a1\n" + big + "end\nkept until the writer goes");
}

TEST(OutputWriter, ClosedReaderIsToldOnce) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  ::close(p.r);
  p.r = -1;
  int calls = 0;
  OutputWriter w(p.w);
  w.OnClosed([&] { ++calls; });
  std::ostream os(&w);
  os << "line\n" << std::flush;
  EXPECT_FALSE(os.good());
  // Without this the stream itself would refuse the text and the writer would not see it.
  os.clear();
  os << "more\n" << std::flush;  // dropped; the first failure stays
  EXPECT_TRUE(w.Closed());
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w.Err().Message(), "write /dev/stdout: broken pipe");
}

TEST(OutputWriter, FullDiskIsAnErrorNotAClosedReader) {
  int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  int calls = 0, failures = 0;
  {
    OutputWriter w(fd);
    w.OnClosed([&] { ++calls; });
    w.OnFailed([&] { ++failures; });
    std::ostream os(&w);
    os << "text" << std::flush;
    os.clear();
    os << "more" << std::flush;  // told once only
    EXPECT_FALSE(os.good());
    EXPECT_TRUE(w.Failed());
    EXPECT_FALSE(w.Closed());
    EXPECT_EQ(w.Err().Message(), "write /dev/stdout: no space left on device");
  }
  ::close(fd);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(failures, 1);
}

// The watch tells the writer of a reader gone before anything is written,
// once; a watch over a file, or one whose reader stays, tells nothing.
TEST(ReaderWatch, ReaderGoneBeforeAnyWrite) {
  Pipe p;
  OutputWriter w(p.w);
  std::promise<void> told;
  int calls = 0;
  w.OnClosed([&] {
    // A second set_value would throw; the count shows a repeat instead.
    if (++calls == 1) told.set_value();
  });
  {
    ReaderWatch watch(w);
    ::close(p.r);
    p.r = -1;
    // A bound on a broken run, not a speed figure.
    ASSERT_EQ(told.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  EXPECT_TRUE(w.Closed());
  // The watching thread has been joined, so calls is read without a race.
  EXPECT_EQ(calls, 1);

  Pipe kept;
  OutputWriter stays(kept.w);
  { ReaderWatch watch(stays); }  // ends without its reader leaving
  EXPECT_FALSE(stays.Failed());

  int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    OutputWriter file(fd);
    ReaderWatch watch(file);
    EXPECT_FALSE(file.Failed());
  }
  ::close(fd);
}

}  // namespace
}  // namespace quarn::lib::base
