// Last words: what commands must still do when the process is ended before
// they could finish.
//
// After a stop signal the process gives running work a short grace to wind
// down and then ends itself, cutting short what does not listen to the
// context. A command whose outcome must not be lost that way (a summary, a
// status record) adds a function for the case; the ending runs every
// function still registered, once, in the order added, and only then ends
// the process. A function holds its registration only while its command
// can still need it: the Registration removes it when destroyed.
//
// Thread safety: Add, Say and the destruction of registrations may happen
// on any threads at once. Destroying a registration waits while Say runs
// its function. A function must bound its own waits (a lock it shares with
// the running work is taken with a time-out), since the process ends right
// after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quarn::lib::base {

class LastWords : public std::enable_shared_from_this<LastWords> {
 public:
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : owner_(std::move(o.owner_)), id_(o.id_) {}
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class LastWords;
    Registration(std::weak_ptr<LastWords> owner, uint64_t id) : owner_(std::move(owner)), id_(id) {}
    std::weak_ptr<LastWords> owner_;
    uint64_t id_ = 0;
  };

  // Make one with std::make_shared: registrations refer to it weakly.
  LastWords() = default;
  LastWords(const LastWords&) = delete;
  LastWords& operator=(const LastWords&) = delete;

  // Registers fn until the registration is destroyed.
  [[nodiscard]] Registration Add(std::function<void()> fn);
  // Runs the registered functions, in the order added, each at most once
  // over all calls.
  void Say();

 private:
  void remove(uint64_t id);

  std::mutex mu_;  // held while Say runs the functions
  uint64_t next_ = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> fns_;
};

}  // namespace quarn::lib::base
