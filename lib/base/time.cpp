/*
 * Converts between epoch seconds and calendar dates with integer arithmetic, and prints and parses
 * RFC 3339 text on top of that. Raw second and nanosecond counts pass through Time::Unix, which
 * brings the nanoseconds into 0 to 999999999; comparison and Format rely on that range. The offset
 * is kept beside the instant and added just before a calendar split, so changing it leaves the
 * instant alone. ParseRFC3339 runs the other way: it reads local fields, turns them into seconds
 * and subtracts the offset.
 */
#include "lib/base/time.h"

#include <time.h>

namespace quarn::lib::base {

namespace {

constexpr int64_t kNano = 1000000000;

// C++ division truncates toward zero, so one is taken off when a remainder is left and the signs
// differ. FloorDiv(-1, 1000) is 0 - 1 = -1, which leaves a remainder of 999 instead of -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years. Subtracting 399 makes the truncating division round down: year -1 gives
  // -400 / 400 = -1.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // March is month 0 here, and each five months from March hold 153 days. 1 January is month 10:
  // 1532 / 5 + 1 - 1 = 306, the days from March through December.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

Civil CivilFromSeconds(int64_t s) {
  int64_t days = FloorDiv(s, 86400);
  int64_t rem = s - days * 86400;
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399; without the last term it would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the day formula in DaysFromCivil: day 306 gives 1532 / 153 = 10, which maps back to
  // January.
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2),
          m,
          d,
          static_cast<int>(rem / 3600),
          static_cast<int>(rem / 60 % 60),
          static_cast<int>(rem % 60)};
}

bool IsLeap(int64_t y) {
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month indexes the table, so it must be 1 to 12; ParseRFC3339 checks that before it gets
// here.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Needs v in 0 to 99; other values would give characters that are not digits.
void Append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

std::string Format(const Time& t, bool nano) {
  Civil c = CivilFromSeconds(t.Unix() + t.Offset());
  std::string out;
  out.reserve(36);
  int64_t y = c.year;
  if (y < 0) {
    out += '-';
    y = -y;
  }
  std::string ys = std::to_string(y);
  if (ys.size() < 4) out.append(4 - ys.size(), '0');
  out += ys;
  out += '-';
  Append2(out, c.month);
  out += '-';
  Append2(out, c.day);
  out += 'T';
  Append2(out, c.hour);
  out += ':';
  Append2(out, c.minute);
  out += ':';
  Append2(out, c.second);
  if (nano && t.Nanosecond() != 0) {
    char frac[10];
    int ns = t.Nanosecond();
    // Filled from the right so that leading zeros survive: 5 ns becomes "000000005".
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + ns % 10);
      ns /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, static_cast<size_t>(len));
  }
  int off = t.Offset();
  if (off == 0) {
    out += 'Z';
  } else {
    out += off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    Append2(out, off / 3600);
    out += ':';
    Append2(out, off / 60 % 60);
  }
  return out;
}

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Carries whole seconds out of nsec, also downward: Unix(0, -1) becomes second -1 with 999999999
  // ns.
  sec += FloorDiv(nsec, kNano);
  nsec -= FloorDiv(nsec, kNano) * kNano;
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = 0;
  return t;
}

Time Time::UnixMilli(int64_t ms) {
  return Unix(FloorDiv(ms, 1000), (ms - FloorDiv(ms, 1000) * 1000) * 1000000);
}

Time Time::FromSystem(std::chrono::system_clock::time_point tp) {
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  return Unix(0, ns);
}

std::chrono::system_clock::time_point Time::ToSystem() const {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(sec_) + std::chrono::nanoseconds(nsec_)));
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const {
  time_t tt = static_cast<time_t>(sec_);
  struct tm tm;
  // When the system cannot break the time down, the result falls back to UTC.
  if (!localtime_r(&tt, &tm)) return UTC();
  // The offset is the one in force at this instant, so summer and winter times can differ. Add
  // keeps it even across a clock change.
  return In(static_cast<int>(tm.tm_gmtoff));
}

Time Time::Add(Duration d) const {
  Time t = Unix(sec_, static_cast<int64_t>(nsec_) + d.count());
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(const Time& earlier) const {
  // The nanosecond difference may be negative and still sums correctly: 2 s minus 1.999999999 s is
  // 1000000000 - 999999999 = 1 ns.
  return Duration((sec_ - earlier.sec_) * kNano + (nsec_ - earlier.nsec_));
}

int Time::Year() const {
  return static_cast<int>(CivilFromSeconds(sec_ + offset_).year);
}
int Time::Month() const {
  return CivilFromSeconds(sec_ + offset_).month;
}
int Time::Day() const {
  return CivilFromSeconds(sec_ + offset_).day;
}
int Time::Hour() const {
  return CivilFromSeconds(sec_ + offset_).hour;
}
int Time::Minute() const {
  return CivilFromSeconds(sec_ + offset_).minute;
}
int Time::Second() const {
  return CivilFromSeconds(sec_ + offset_).second;
}

std::string Time::RFC3339() const {
  return Format(*this, false);
}
std::string Time::RFC3339Nano() const {
  return Format(*this, true);
}

// ---- clock ----

Time Now() {
  return Time::FromSystem(std::chrono::system_clock::now()).Local();
}

// ---- parsing ----

namespace {

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

// elem_value is all the input left at the point of failure, not just the bad element.
Error ParseErr(std::string_view value, std::string_view elem_value, std::string_view elem_layout) {
  return NewError("parsing time " + Quote(value) + " as " + Quote(kLayout) + ": cannot parse " +
                  Quote(elem_value) + " as " + Quote(elem_layout));
}

Error ParseMsg(std::string_view value, std::string_view message) {
  return NewError("parsing time " + Quote(value) + std::string(message));
}

bool Digits(std::string_view s, size_t n) {
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Does no checking of its own; call Digits with the same n first.
int Num(std::string_view s, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  std::string_view v = s;
  // Each element: an optional literal before it, then a fixed-width number.
  struct Elem {
    const char* prefix;
    const char* layout;
    size_t width;
    int max;  // exclusive upper bound, 0 for none
    const char* range_name;
  };
  static constexpr Elem kElems[] = {
      {"", "2006", 4, 0, nullptr}, {"-", "01", 2, 13, "month"},  {"-", "02", 2, 32, "day"},
      {"T", "15", 2, 24, "hour"},  {":", "04", 2, 60, "minute"}, {":", "05", 2, 60, "second"},
  };
  int f[6];
  for (int i = 0; i < 6; ++i) {
    const Elem& e = kElems[i];
    std::string_view prefix = e.prefix;
    if (!v.starts_with(prefix)) return Fail(ParseErr(s, v, prefix));
    v.remove_prefix(prefix.size());
    if (!Digits(v, e.width)) return Fail(ParseErr(s, v, e.layout));
    f[i] = Num(v, e.width);
    v.remove_prefix(e.width);
    // Zero is refused for month and day only. The year has no range name, so 0000 passes.
    if (e.range_name && (f[i] >= e.max || (i <= 2 && f[i] == 0)))
      return Fail(ParseMsg(s, std::string(": ") + e.range_name + " out of range"));
  }
  int64_t nsec = 0;
  // A separator without a digit after it is left in place and then fails as a bad offset.
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && v[1] >= '0' && v[1] <= '9') {
    size_t n = 1;
    while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
    int64_t scale = 100000000;
    // The first digit weighs 100000000, so ".12" gives 120000000. Digits past the ninth are
    // consumed but add nothing.
    for (size_t i = 1; i < n && i <= 9; ++i, scale /= 10) nsec += (v[i] - '0') * scale;
    v.remove_prefix(n);
  }
  int offset = 0;
  if (!v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
  } else {
    if (v.size() < 6 || v[3] != ':' || (v[0] != '+' && v[0] != '-') || !Digits(v.substr(1), 2) ||
        !Digits(v.substr(4), 2))
      return Fail(ParseErr(s, v, "Z07:00"));
    int hh = Num(v.substr(1), 2), mm = Num(v.substr(4), 2);
    if (hh >= 24) return Fail(ParseMsg(s, ": time zone offset hour out of range"));
    if (mm >= 60) return Fail(ParseMsg(s, ": time zone offset minute out of range"));
    offset = (hh * 60 + mm) * 60;
    if (v[0] == '-') offset = -offset;
    v.remove_prefix(6);
  }
  if (!v.empty()) return Fail(ParseMsg(s, ": extra text: " + Quote(v)));
  // The month's length depends on the year, so this check waits until the fields are read; earlier
  // faults such as extra text are reported first.
  if (f[2] > DaysIn(f[1], f[0])) return Fail(ParseMsg(s, ": day out of range"));
  int64_t days = DaysFromCivil(f[0], f[1], f[2]);
  int64_t local = days * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
  // Local time runs ahead of UTC by the offset: 15:04:05+01:00 is 14:04:05 UTC. In then restores
  // the offset for display.
  return Time::Unix(local - offset, nsec).In(offset);
}

}  // namespace quarn::lib::base
