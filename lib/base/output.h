// The program's standard output as a stream buffer with one policy for
// failed writes.
//
// OutputWriter buffers what it is given and hands it to a file descriptor
// with write(2), looping over short writes and EINTR. The first failed write
// is kept and everything after it is dropped, so the stream over it goes
// bad and stays bad. A write refused because the reading end has gone
// (EPIPE; the process must ignore SIGPIPE) marks the output closed and
// calls the on-closed function once, from the writing thread (or from a
// ReaderWatch, which notices the reader leave before anything is written),
// so that work whose only product is this output can stop. Any other failure (a full
// disk, a bad descriptor) is an ordinary error for the caller to report; it
// calls the on-failed function once, from the writing thread, so that such
// work can stop as well.
//
// Thread safety: writing follows the std::streambuf rules (one thread at a
// time, as the stream over it is used); Closed, Failed and Err may be read
// from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <streambuf>
#include <string>
#include <thread>

#include "lib/base/error.h"

namespace quarn::lib::base {

class OutputWriter final : public std::streambuf {
 public:
  // name is the path the error text shows ("write /dev/stdout: ...").
  explicit OutputWriter(int fd, std::string name = "/dev/stdout");
  ~OutputWriter() override;  // flushes what is buffered
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Called once when a write finds the reading end closed; set it before
  // the first write.
  void OnClosed(std::function<void()> fn) { on_closed_ = std::move(fn); }
  // Called once when a write fails for another reason; set it before the
  // first write.
  void OnFailed(std::function<void()> fn) { on_failed_ = std::move(fn); }

  // Whether a write failed because the reader has gone, or a ReaderWatch
  // saw it go.
  bool Closed() const;
  // The descriptor written to.
  int Fd() const { return fd_; }
  // Marks the output closed as a write refused with EPIPE would; later
  // writes are dropped. Safe from any thread.
  void MarkClosed();
  // Whether any write failed.
  bool Failed() const { return errno_.load() != 0; }
  // The first failed write as "write <name>: <system error>"; none when
  // every write succeeded.
  Error Err() const;

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();  // writes out the buffer; false once a write has failed
  bool writeAll(const char* p, size_t n);
  void fail(int e);  // keeps the first failure; EPIPE calls on_closed_

  int fd_;
  std::string name_;
  char buf_[8192];
  std::atomic<int> errno_{0};
  std::function<void()> on_closed_;
  std::function<void()> on_failed_;
};

// Watches the writer's descriptor, when it is a pipe or a socket, for its
// reader going away, and marks the writer closed as soon as it does: work
// that writes only at its end (a scrape batch prints after every URL is
// fetched) then stops without waiting for a write to fail. Other kinds of
// descriptor are not watched. The watch ends when it is destroyed.
//
// Thread safety: one thread makes and destroys it; the writer must outlive
// it.
class ReaderWatch {
 public:
  explicit ReaderWatch(OutputWriter& out);
  ~ReaderWatch();
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

 private:
  int wake_ = -1;  // an eventfd that ends the watch
  std::thread thread_;
};

}  // namespace quarn::lib::base
