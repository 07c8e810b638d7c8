// Wall-clock time: an instant with the offset it was read or shown with.
//
// A Time is an instant (seconds and nanoseconds since the Unix epoch) with
// the UTC offset it is shown in. The default value is the zero time,
// 0001-01-01T00:00:00Z, which IsZero tells apart. Comparisons look at the
// instant only. RFC 3339 text follows these layouts: RFC3339
// "2006-01-02T15:04:05Z07:00" and RFC3339Nano, whose fraction drops its
// trailing zeros; an offset of zero prints as "Z". Now() reads the system
// clock; code that reads the time takes a WallClock, whose default is Now, so
// that a test can hand it a fake. Values are plain data; Now is safe to use
// from any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/format.h"

namespace quarn::lib::base {

class Time {
 public:
  Time() = default;  // the zero time
  // The instant in UTC.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time UnixMilli(int64_t ms);
  static Time FromSystem(std::chrono::system_clock::time_point tp);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }
  int64_t UnixNano() const { return sec_ * 1000000000 + nsec_; }
  int Nanosecond() const { return nsec_; }
  // Seconds east of UTC that the time is shown in.
  int Offset() const { return offset_; }
  std::chrono::system_clock::time_point ToSystem() const;

  Time UTC() const { return In(0); }
  // The same instant shown with the local offset (TZ or /etc/localtime).
  Time Local() const;
  // The same instant shown with a fixed offset.
  Time In(int offset_seconds) const;

  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;
  bool Before(const Time& o) const { return *this < o; }
  bool After(const Time& o) const { return *this > o; }
  bool Equal(const Time& o) const { return *this == o; }
  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

  // Calendar fields as shown (with the offset applied).
  int Year() const;
  int Month() const;  // 1-12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;

  // RFC 3339 with whole seconds.
  std::string RFC3339() const;
  // RFC 3339 with the fraction, trailing zeros dropped.
  std::string RFC3339Nano() const;

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// The current time, shown in the local offset.
Time Now();

// A source of the current time. Holders default it to Now; a test hands a
// fake one in. It is called from whichever threads use its holder.
using WallClock = std::function<Time()>;

// Parses the RFC3339 layout (a fraction of seconds is accepted) and keeps
// the offset. Errors read: `parsing time "x" as
// "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`.
Result<Time> ParseRFC3339(std::string_view s);

}  // namespace quarn::lib::base
