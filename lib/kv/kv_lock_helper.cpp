// Test helper: a second process that holds a store file.
//
//   hold <path> <write|read> <millis>   opens a transaction, says "ready",
//                                       holds it for <millis>, then commits
//   crash <path> <n>                    commits keys k0..k<n-1> in bucket "b",
//                                       then says "ready" in the middle of an
//                                       uncommitted write and waits to be killed
//   churn <path> <millis>               commits one write after another, each
//                                       in a file opened for it, taking the
//                                       lock again at once, for <millis>;
//                                       says "ready" after the first
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/kv/kv.h"

namespace kv = quarn::lib::kv;
using quarn::Error;

namespace {

void Ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

int Die(const Error& e) {
  std::fprintf(stderr, "helper: %s\n", e.Message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode = argv[1], path = argv[2];
  if (mode == "hold" && argc == 5) {
    bool write = std::strcmp(argv[3], "write") == 0;
    int millis = std::atoi(argv[4]);
    kv::Options o;
    o.read_only = !write;
    o.lock_wait = std::chrono::seconds(10);
    auto db = kv::DB::Open(path, o);
    if (!db) return Die(db.error());
    auto body = [&](kv::Tx& tx) -> Error {
      if (write) {
        auto b = tx.CreateBucketIfNotExists("helper");
        if (!b) return b.error();
        if (Error e = b->Put("held", "1")) return e;
      }
      Ready();
      std::this_thread::sleep_for(std::chrono::milliseconds(millis));
      return {};
    };
    Error e = write ? (*db)->Update(body) : (*db)->View(body);
    return e ? Die(e) : 0;
  }
  if (mode == "churn") {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
    kv::Options o;
    o.lock_wait = std::chrono::seconds(10);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      auto db = kv::DB::Open(path, o);
      if (!db) return Die(db.error());
      Error e = (*db)->Update([&](kv::Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("churn");
        if (!b) return b.error();
        return b->Put("k" + std::to_string(i), "v");
      });
      if (e) return Die(e);
      if (i == 0) Ready();
    }
    return 0;
  }
  if (mode == "crash") {
    int n = std::atoi(argv[3]);
    kv::Options o;
    o.lock_wait = std::chrono::seconds(10);
    for (int i = 0; i < n; ++i) {
      auto db = kv::DB::Open(path, o);
      if (!db) return Die(db.error());
      Error e = (*db)->Update([&](kv::Tx& tx) -> Error {
        auto b = tx.CreateBucketIfNotExists("b");
        if (!b) return b.error();
        return b->Put("k" + std::to_string(i), std::string(1000, 'v'));
      });
      if (e) return Die(e);
    }
    auto db = kv::DB::Open(path, o);
    if (!db) return Die(db.error());
    Error e = (*db)->Update([&](kv::Tx& tx) -> Error {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b) return b.error();
      // Overwrite and delete committed keys and add many pages, so the
      // journal and the file both hold uncommitted changes.
      for (int i = 0; i < n; ++i) {
        if (Error e = b->Delete("k" + std::to_string(i))) return e;
      }
      for (int i = 0; i < 2000; ++i) {
        if (Error e = b->Put("x" + std::to_string(i), std::string(4000, 'x'))) return e;
      }
      if (Error e = tx.DeleteBucket("b")) return e;
      Ready();
      for (;;) pause();
    });
    return e ? Die(e) : 0;
  }
  return 2;
}
