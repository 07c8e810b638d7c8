/*
 * Holds the phrases and words a page is tested against, and lets a phrase rule refuse a text
 * without running a regular expression. Rows are joined between a head and a tail into one
 * pattern; two compile-time readers find the bytes a match can begin with and the marks it must
 * hold, and openingsTable keeps both in static storage. phraseRule asks that table first, then
 * compiles single rows as texts reach them, and uses the joined pattern once those rows cost too
 * much. The rule accessors build their rule on the first call.
 */
#include "extract/semantic/vocabulary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/html/selector.h"

namespace quarn::extract::semantic_detail {

namespace {

// A string the readers below build at compile time. libstdc++ 12's
// std::string cannot be used in a constant expression under clang (its
// short-string buffer is written before it becomes the union's active
// member), so the bytes live in a vector; ordering and equality are
// std::string's (bytes compared unsigned).
class ctString {
 public:
  using value_type = char;
  using iterator = std::vector<char>::iterator;
  using const_iterator = std::vector<char>::const_iterator;

  constexpr ctString() = default;
  // Implicit, so a literal can stand where a ctString is wanted, as in the {"", true} that starts
  // leadReader::sequence(). The bytes are copied, so the view need not outlive the string.
  constexpr ctString(std::string_view s) : bytes_(s.begin(), s.end()) {}
  constexpr ctString(const char* s) : ctString(std::string_view(s)) {}
  constexpr ctString(size_t n, char c) : bytes_(n, c) {}

  // The view points into bytes_, so it lasts only until the string is changed or destroyed.
  // Through this conversion a ctString goes wherever a std::string_view is taken, as in operator+=
  // and the comparisons.
  constexpr operator std::string_view() const { return {bytes_.data(), bytes_.size()}; }
  constexpr size_t size() const { return bytes_.size(); }
  constexpr bool empty() const { return bytes_.empty(); }
  constexpr char operator[](size_t i) const { return bytes_[i]; }
  constexpr iterator begin() { return bytes_.begin(); }
  constexpr iterator end() { return bytes_.end(); }
  constexpr const_iterator begin() const { return bytes_.begin(); }
  constexpr const_iterator end() const { return bytes_.end(); }

  // std::back_inserter needs push_back and value_type when needReader::alternatives() intersects
  // marks, and the sort, unique, erase steps of needReader::sequence() need erase.
  constexpr void push_back(char c) { bytes_.push_back(c); }
  constexpr iterator erase(const_iterator from, const_iterator to) {
    return bytes_.erase(from, to);
  }
  constexpr ctString& operator+=(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // Takes at most n bytes; then() trims an opening to kLeadBytes with it. A from past the end
  // throws, as std::string_view::substr does, which during constant evaluation is a compile error.
  constexpr ctString substr(size_t from, size_t n) const {
    return ctString(std::string_view(*this).substr(from, n));
  }

  // The left side is taken by value, so x.text + y.text leaves x.text as it was. then() depends on
  // that, since it joins one x with each y in turn.
  friend constexpr ctString operator+(ctString a, std::string_view b) { return a += b; }
  friend constexpr bool operator==(const ctString& a, const ctString& b) {
    return std::string_view(a) == std::string_view(b);
  }
  // tidy() sorts openings by this order, through phraseLead's own comparison. It has to agree with
  // the equality above, or equal openings would not be dropped by std::unique after the sort.
  friend constexpr std::strong_ordering operator<=>(const ctString& a, const ctString& b) {
    return std::string_view(a) <=> std::string_view(b);
  }

 private:
  std::vector<char> bytes_;
};

// Head "^(", rows "a" and "b" and tail ")$" give "^(a|b)$". An empty head and tail give the bare
// "a|b", which is the form both readers parse. Rows get no group of their own, so a row with a
// top-level "|" just adds alternatives to the shared group.
constexpr ctString joinedRows(std::string_view head, std::span<const phraseRow> rows,
                              std::string_view tail) {
  ctString p(head);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) p += "|";
    p += rows[i].pattern;
  }
  p += tail;
  return p;
}

// ---- what a row can begin with ----
//
// The openings of a pattern's matches, read from its syntax: each is a
// string of up to kLeadBytes bytes that every match starting there begins
// with. Plain characters, "\d", small classes of ASCII characters, groups,
// alternatives and repeats are read; a character past ASCII gives its first
// byte and ends the opening; anything else (other escapes, ".", anchors)
// ends the opening there, as if anything could follow. Such a cut only weakens the test, so the
// openings hold for every match. A pattern read no further than that (flags, named groups, a class
// of classes, more than kMaxLeads openings) gives no openings at all, and
// then every text may match.
//
// Everything here runs at compile time (the rules' tables below); ctype's
// functions are not constexpr, so ASCII's classes are written out.
constexpr size_t kLeadBytes = sizeof(phraseOpening::text);
// Bounds both the work done while compiling and the size of the tables. A set still larger than
// this after its repeats are dropped makes the pattern count as unread, which loses speed but no
// match.
constexpr size_t kMaxLeads = 512;

// One way a match can begin. While open, then() lengthens it with the next item; once closed its
// text is final. Empty and open is the neutral start of a sequence, while empty and closed says
// that nothing is known about how the match begins.
struct phraseLead {
  ctString text;
  bool open;  // the row may go on with its next item after text
  // Compares text first and then open, so the same text once open and once closed makes two
  // entries and tidy() keeps both. The open one still has to be lengthened by what follows.
  constexpr auto operator<=>(const phraseLead&) const = default;
};

using leadSet = std::vector<phraseLead>;

constexpr bool asciiDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
constexpr bool asciiAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool asciiAlnum(unsigned char c) {
  return asciiDigit(c) || asciiAlpha(c);
}

// Anything may follow: the opening known so far ends here.
constexpr leadSet cut() {
  // Joined to "ab", this gives "ab" closed: what was known is kept and nothing later is added to
  // it.
  return {{"", false}};
}

// Drops repeated openings once there are many; false when too many stay.
constexpr bool tidy(leadSet& s, bool always = false) {
  // A small set may keep its repeats, since openings are only asked whether any of them fits.
  // leadReader::all() passes always, so that repeats are gone before the set's size becomes an
  // array bound.
  if (!always && s.size() <= kMaxLeads) return true;
  std::sort(s.begin(), s.end());
  s.erase(std::unique(s.begin(), s.end()), s.end());
  return s.size() <= kMaxLeads;
}

// The openings of a then b.
constexpr std::optional<leadSet> then(const leadSet& a, const leadSet& b) {
  // With a holding "ab" open and "x" closed, and b holding "c" open and "" closed, the result is
  // "abc" open, "ab" closed and "x" closed.
  leadSet out;
  for (const phraseLead& x : a) {
    if (!x.open) {
      out.push_back(x);
      continue;
    }
    for (const phraseLead& y : b) {
      ctString t = x.text + y.text;
      // An opening that has reached kLeadBytes is closed even if it fits exactly, as no further
      // byte could be stored. sequence() relies on this to notice when there is nothing left to
      // collect.
      if (t.size() >= kLeadBytes)
        out.push_back({t.substr(0, kLeadBytes), false});
      else
        out.push_back({std::move(t), y.open});
    }
    // Tested inside the loop, so the product of two large sets is given up early instead of being
    // built whole: 512 openings joined with 64 would make 32768. The limit is four times kMaxLeads
    // because repeats have not been dropped yet.
    if (out.size() > 4 * kMaxLeads) return std::nullopt;
  }
  if (!tidy(out)) return std::nullopt;
  return out;
}

// A counted repeat "{m}", "{m,}" or "{m,n}" at src[at] (at the "{"): its
// least count and where it ends; nullopt where the "{" is a literal one.
struct braceCount {
  long min = 0;
  size_t end = 0;
};

// "{2,4}" at place 0 gives min 2 and end 5, the place after the "}"; "{3,}" gives 3 and 4. The
// upper count is passed over, because the readers only ask whether the item may be absent.
constexpr std::optional<braceCount> readBraceCount(std::string_view src, size_t at) {
  size_t j = at + 1, digits = 0;
  long min = 0;
  while (j < src.size() && asciiDigit(static_cast<unsigned char>(src[j])))
    min = min * 10 + (src[j++] - '0'), ++digits;
  if (j < src.size() && src[j] == ',') {
    ++j;
    while (j < src.size() && asciiDigit(static_cast<unsigned char>(src[j]))) ++j;
  }
  // Without a digit before the comma, as in "{,3}", or without a closing brace this is no count.
  // The callers then leave the cursor on the "{", and the next item() reads it as a plain
  // character.
  if (digits == 0 || j >= src.size() || src[j] != '}') return std::nullopt;
  return braceCount{min, j + 1};
}

// A recursive descent over one cursor, i_: alternatives() calls sequence(), which calls item() and
// then repeat(), and item() calls alternatives() again for a group. Each leaves i_ just past what
// it read. A nullopt from any depth gives up the whole pattern, so syntax that is not understood
// cannot produce an opening that some match lacks.
class leadReader {
 public:
  constexpr leadReader(std::string_view src, bool fold) : src_(src), fold_(fold) {}

  // The openings of the whole source, or nullopt when it is not read.
  constexpr std::optional<leadSet> all() {
    auto r = alternatives();
    // A cursor short of the end means an unmatched ")" stopped the reading; one past the end comes
    // from an escape the source cuts off, such as a final "\x4". Both make the pattern unread.
    if (!r || i_ != src_.size() || !tidy(*r, true)) return std::nullopt;
    return r;
  }

 private:
  constexpr std::optional<leadSet> alternatives() {
    leadSet out;
    for (;;) {
      auto seq = sequence();
      if (!seq) return std::nullopt;
      // While skipping, the caller drops the set, so it stays empty and only the cursor's progress
      // counts. Otherwise the branches are put side by side: "for|to" gives "for" and "to".
      if (!skipping_) out.insert(out.end(), seq->begin(), seq->end());
      if (!tidy(out)) return std::nullopt;
      if (i_ < src_.size() && src_[i_] == '|') {
        ++i_;
        continue;
      }
      return out;
    }
  }

  constexpr std::optional<leadSet> sequence() {
    // The neutral opening makes the first then() return the first item's openings. An empty
    // branch, as the last one in "(a|)", returns it unchanged, meaning that the group may add
    // nothing and the match goes on with what follows.
    leadSet cur = {{"", true}};
    const bool was_skipping = skipping_;
    while (i_ < src_.size() && src_[i_] != '|' && src_[i_] != ')') {
      // Once every opening is whole the rest is only read through.
      skipping_ = skipping_ ||
                  std::none_of(cur.begin(), cur.end(), [](const phraseLead& l) { return l.open; });
      // Items are read even when their openings are no longer wanted, because the cursor still has
      // to reach the "|" or ")" that ends this sequence, and a later item may yet turn out to be
      // unreadable.
      auto one = item();
      if (!one) return std::nullopt;
      // Has to come between item() and then(): it alters the item's openings in place, and joining
      // them first would treat the "s" of "thanks?" as required.
      if (!repeat(*one)) return std::nullopt;
      if (skipping_) continue;
      auto next = then(cur, *one);
      if (!next) return std::nullopt;
      cur = std::move(*next);
    }
    // Being finished is a fact about this sequence alone. Without the reset, the branch after the
    // next "|" would be skipped too and its openings lost. If an outer sequence was already
    // skipping, the old value keeps that in force.
    skipping_ = was_skipping;
    return cur;
  }

  // A repeat after an item: "?", "*", "+", "{m,n}", each maybe lazy.
  constexpr bool repeat(leadSet& s) {
    if (i_ >= src_.size()) return true;
    char c = src_[i_];
    bool may_skip = false;
    if (c == '?') {
      ++i_;
      may_skip = true;
    } else if (c == '*' || c == '+') {
      ++i_;
      cutOpen(s);
      may_skip = c == '*';
    } else if (c == '{') {
      auto count = readBraceCount(src_, i_);
      if (!count) return true;  // a literal "{"
      i_ = count->end;
      // Closed for exact counts as well. "\d{2}" gives the ten digits closed, although a second
      // digit is certain; a shorter opening is still true of every match.
      cutOpen(s);
      may_skip = count->min == 0;
    } else {
      return true;
    }
    if (i_ < src_.size() && src_[i_] == '?') ++i_;  // lazy
    // Added after cutOpen(), so it stays open and the next item is still reached. For "thanks?
    // for" the "s" becomes "s" and "", and the openings run on as "thanks for" and "thank for".
    // For "(\w+ ){0,4}" the first word is unknown, but the way around the group is still followed.
    if (may_skip) s.push_back({"", true});
    // A second repeat sign straight after the first, as in "a+?+", is not modelled, so the pattern
    // counts as unread.
    if (i_ < src_.size() && (src_[i_] == '?' || src_[i_] == '*' || src_[i_] == '+')) return false;
    return tidy(s);
  }

  // After one repeat of an item anything may follow (more repeats).
  static constexpr void cutOpen(leadSet& s) {
    for (phraseLead& l : s) l.open = false;
  }

  constexpr std::optional<leadSet> item() {
    unsigned char c = src_[i_];
    if (c == '(') {
      ++i_;
      if (i_ < src_.size() && src_[i_] == '?') {
        if (i_ + 1 >= src_.size() || src_[i_ + 1] != ':') return std::nullopt;  // flags, names
        i_ += 2;
      }
      auto inner = alternatives();
      // alternatives() stops at a ")" or at the end of the source. The end here means the group
      // was never closed. The ")" is passed before returning, so that repeat() sees the sign that
      // applies to the whole group.
      if (!inner || i_ >= src_.size() || src_[i_] != ')') return std::nullopt;
      ++i_;
      return inner;
    }
    if (c == '[') return charClass();
    if (c == '\\') return escape();
    // repeat() takes the signs that follow an item, so one met here has nothing to repeat and the
    // pattern is given up.
    if (c == '*' || c == '+' || c == '?') return std::nullopt;
    if (c >= 0x80) {
      // Takes the first byte, and the loop then takes the continuation bytes, so that a repeat
      // after "é" applies to the whole character. Of its two bytes, C3 and A9, only C3 goes into
      // the opening.
      size_t from = i_++;
      while (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) ++i_;
      // A character past ASCII matches only texts with a byte past ASCII
      // there (which the test leaves to the pattern), unless a case form of
      // it is ASCII: the Kelvin sign's "k", the long s's "s".
      std::string_view ch = src_.substr(from, i_ - from);
      if (ch == "\u212A" || ch == "\u017F") return cut();
      return leadSet{{ctString(1, char(c)), false}};
    }
    ++i_;
    if (c == '.' || c == '^' || c == '$') return cut();
    // A plain character is the one case besides digits, escaped marks and small classes that
    // leaves the opening open, so "abc" builds up as "a", "ab", "abc".
    return leadSet{{ctString(1, letter(c)), true}};
  }

  constexpr std::optional<leadSet> escape() {
    if (i_ + 1 >= src_.size()) return std::nullopt;
    unsigned char c = src_[i_ + 1];
    i_ += 2;
    if (c == 'd') {
      leadSet digits;
      // Each "\d" multiplies the set by ten. Two in a row make 100 openings; a third makes 1000,
      // which is past kMaxLeads and leaves the pattern unread if an opening has room for three
      // bytes. A counted repeat avoids this, since repeat() closes the set after the first digit.
      for (char d = '0'; d <= '9'; ++d) digits.push_back({ctString(1, d), true});
      return digits;
    }
    // "\Q" starts a quoted stretch in which signs lose their meaning, and "\C" matches a single
    // byte of a character. Reading on as if they were ordinary escapes would give false openings.
    if (c == 'Q' || c == 'C' || c >= 0x80) return std::nullopt;
    // An escaped punctuation mark stands for itself, so "\+" gives "+" and the opening goes on.
    if (!asciiAlnum(c)) return leadSet{{ctString(1, char(c)), true}};
    // The argument has to be stepped over, or its bytes would be read as items: up to the "}" in
    // "\x{00A0}", two digits in "\xA0", one letter in "\pN". The character itself is not worked
    // out; the opening just ends.
    if ((c == 'x' || c == 'p' || c == 'P') && i_ < src_.size()) {
      if (src_[i_] == '{') {
        size_t close = src_.find('}', i_);
        if (close == std::string_view::npos) return std::nullopt;
        i_ = close + 1;
      } else {
        i_ += c == 'x' ? 2 : 1;
      }
    }
    return cut();  // \w, \s, \b, a code point, a property: read no further
  }

  // A class of plain ASCII characters and ranges gives each of them; any
  // other class ends the opening.
  constexpr std::optional<leadSet> charClass() {
    // j runs ahead while i_ stays on the "[" until the class has been read to its end. Finding
    // something that is not plain does not stop the scan, because the closing "]" still has to be
    // found. "[- ]" gives the two openings "-" and " ".
    size_t j = i_ + 1;
    bool negated = j < src_.size() && src_[j] == '^';
    if (negated) ++j;
    std::vector<unsigned char> members;
    bool plain = !negated;
    for (bool first = true; j < src_.size(); first = false) {
      unsigned char c = src_[j];
      // A "]" in first place is a member and does not close the class: "[]a]" holds "]" and "a".
      // The same goes for one right after "^".
      if (c == ']' && !first) break;
      if (c == '[') return std::nullopt;  // "[:alpha:]" and the like
      if (c == '\\') {
        if (j + 1 >= src_.size()) return std::nullopt;
        unsigned char e = src_[j + 1];
        if (e == 'x' || e == 'p' || e == 'P') {
          // close is the last byte of the escape in each form: the "}" of "\x{00A0}", the second
          // digit of "\xA0" at j + 3, the letter of "\pN" at j + 2. The next member therefore
          // begins at close + 1.
          size_t close = j + 2 < src_.size() && src_[j + 2] == '{' ? src_.find('}', j + 2)
                                                                   : j + (e == 'x' ? 3 : 2);
          if (close == std::string_view::npos) return std::nullopt;
          j = close + 1;
          plain = false;
          continue;
        }
        // An escaped letter or digit, such as "\s", can stand for characters other than itself.
        // The letter still goes into members, but without effect, since a class that is not plain
        // ends in cut().
        if (asciiAlnum(e) || e >= 0x80) plain = false;
        members.push_back(e);
        j += 2;
        continue;
      }
      if (c >= 0x80) plain = false;
      // "[a-c]" adds "a", "b" and "c" and moves on three bytes. A "-" right before the "]" makes
      // no range, so "[a-]" holds "a" and "-". A range that runs backwards or past ASCII is passed
      // over and makes the class not plain.
      if (j + 2 < src_.size() && src_[j + 1] == '-' && src_[j + 2] != ']') {
        unsigned char to = src_[j + 2];
        if (to == '\\') return std::nullopt;
        if (to >= 0x80 || to < c) {
          plain = false;
          j += 3;
          continue;
        }
        for (unsigned v = c; v <= to; ++v) members.push_back(static_cast<unsigned char>(v));
        j += 3;
        continue;
      }
      members.push_back(c);
      ++j;
    }
    if (j >= src_.size()) return std::nullopt;
    i_ = j + 1;
    // The limit counts members before case is folded. "[A-Za-z0-9_-]" has 26 + 26 + 10 + 2 = 64
    // and is still listed; one more member and the opening would simply end at the class.
    if (!plain || members.size() > 64) return cut();
    leadSet out;
    for (unsigned char m : members) out.push_back({ctString(1, letter(m)), true});
    if (!tidy(out)) return std::nullopt;
    return out;
  }

  // When the rule ignores case, openings are held in lower case, and leadsAt() lowers the text's
  // bytes to match. The two have to agree, or a capital in a pattern could never fit.
  constexpr char letter(unsigned char c) const {
    return fold_ && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
  }

  // Only a view, so the source has to outlive the reader; readOpenings() holds it in a local.
  std::string_view src_;
  bool fold_;
  size_t i_ = 0;
  bool skipping_ = false;  // reading past the openings: no sets are kept
};

// The ASCII marks every match of a pattern holds: the plain characters
// other than letters (whose case forms reach past ASCII) of the items that
// must occur, those of every alternative; any other item holds nothing
// known. nullopt when the pattern is not read (as for the openings).
class needReader {
 public:
  constexpr explicit needReader(std::string_view src) : src_(src) {}

  constexpr std::optional<ctString> all() {
    auto r = alternatives();
    // The cursor test is the same as in leadReader::all(): stopping short of the end or running
    // past it makes the pattern unread.
    if (!r || i_ != src_.size()) return std::nullopt;
    return r;
  }

 private:
  // Only marks found in every branch survive. "a b|c: d" has a space in the first branch and a
  // space and ":" in the second, which leaves the space. out is unset, not empty, before the first
  // branch, because intersecting with an empty string would always leave nothing.
  constexpr std::optional<ctString> alternatives() {
    std::optional<ctString> out;
    for (;;) {
      auto seq = sequence();
      if (!seq) return std::nullopt;
      if (!out) {
        out = std::move(*seq);
      } else {
        ctString both;
        // std::set_intersection needs both sides sorted. sequence() returns its marks sorted and
        // without repeats, and the intersection of two such strings is again sorted, so out stays
        // fit for the next branch.
        std::set_intersection(out->begin(), out->end(), seq->begin(), seq->end(),
                              std::back_inserter(both));
        out = std::move(both);
      }
      if (i_ < src_.size() && src_[i_] == '|') {
        ++i_;
        continue;
      }
      return out;
    }
  }

  // Adds up the marks of the items that must occur. "next\s*:\s*\S" gives ":" alone, and "(\d+ )?"
  // gives nothing, because its space may be absent.
  constexpr std::optional<ctString> sequence() {
    ctString need;
    while (i_ < src_.size() && src_[i_] != '|' && src_[i_] != ')') {
      auto one = item();
      if (!one) return std::nullopt;
      auto min = repeatMin();
      if (!min) return std::nullopt;
      if (*min > 0) need += *one;
    }
    std::sort(need.begin(), need.end());
    need.erase(std::unique(need.begin(), need.end()), need.end());
    return need;
  }

  // The fewest times the item before may occur: 1 without a repeat.
  constexpr std::optional<long> repeatMin() {
    // Steps over the same signs as leadReader::repeat(), but keeps only the lower bound: "?" and
    // "*" give 0, "+" gives 1, "{2}" gives 2 and "{0,4}" gives 0. A doubled sign gives nullopt and
    // stops the reading.
    if (i_ >= src_.size()) return 1;
    char c = src_[i_];
    long min = 1;
    if (c == '?' || c == '*' || c == '+') {
      ++i_;
      min = c == '+' ? 1 : 0;
    } else if (c == '{') {
      auto count = readBraceCount(src_, i_);
      if (!count) return 1;  // a literal "{"
      i_ = count->end;
      min = count->min;
    } else {
      return 1;
    }
    if (i_ < src_.size() && src_[i_] == '?') ++i_;  // lazy
    if (i_ < src_.size() && (src_[i_] == '?' || src_[i_] == '*' || src_[i_] == '+'))
      return std::nullopt;
    return min;
  }

  // An empty string and nullopt mean different things here. Empty says that the item was read but
  // names no certain mark, and the reading goes on; nullopt says that it was not understood, and
  // the whole pattern is given up.
  constexpr std::optional<ctString> item() {
    unsigned char c = src_[i_];
    if (c == '(') {
      ++i_;
      if (i_ < src_.size() && src_[i_] == '?') {
        if (i_ + 1 >= src_.size() || src_[i_ + 1] != ':') return std::nullopt;
        i_ += 2;
      }
      auto inner = alternatives();
      if (!inner || i_ >= src_.size() || src_[i_] != ')') return std::nullopt;
      ++i_;
      return inner;
    }
    if (c == '[') {
      // Read through the class; it holds no one mark.
      size_t j = i_ + 1;
      if (j < src_.size() && src_[j] == '^') ++j;
      if (j < src_.size() && src_[j] == ']') ++j;
      while (j < src_.size() && src_[j] != ']') {
        if (src_[j] == '[') return std::nullopt;
        // An escape counts as two bytes, so that "\]" does not end the class. The rest of a longer
        // one, as in "\x{00A0}", is passed byte by byte, which does no harm because it holds no
        // "]".
        j += src_[j] == '\\' ? 2 : 1;
      }
      if (j >= src_.size()) return std::nullopt;
      i_ = j + 1;
      return ctString();
    }
    if (c == '\\') {
      if (i_ + 1 >= src_.size()) return std::nullopt;
      unsigned char e = src_[i_ + 1];
      i_ += 2;
      if (e == 'Q' || e == 'C' || e >= 0x80) return std::nullopt;
      if (!asciiAlnum(e)) return ctString(1, char(e));
      if ((e == 'x' || e == 'p' || e == 'P') && i_ < src_.size()) {
        if (src_[i_] == '{') {
          size_t close = src_.find('}', i_);
          if (close == std::string_view::npos) return std::nullopt;
          i_ = close + 1;
        } else {
          i_ += e == 'x' ? 2 : 1;
        }
      }
      return ctString();
    }
    if (c == '*' || c == '+' || c == '?') return std::nullopt;
    ++i_;
    if (c >= 0x80) {
      while (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) ++i_;
      return ctString();
    }
    if (c == '.' || c == '^' || c == '$' || asciiAlpha(c)) return ctString();
    // What gets here is a digit, a space or a punctuation mark that stands for itself. mayMatch()
    // later refuses any text in which such a mark does not occur.
    return ctString(1, char(c));
  }

  std::string_view src_;
  size_t i_ = 0;
};

// The ASCII characters of "\w". A byte past ASCII gives false, and the callers deal with such
// bytes before or apart from this test.
bool wordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Counting a byte too many as space can only add places to try, because mayMatch() tests every
// place up to the end of the leading run. Leaving out one that "\s" accepts would lose matches.
bool spaceByte(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// What a rule's rows begin with and hold, read from its head, rows and
// tail (at compile time: see openingsTable).
struct openingsRead {
  // The defaults refuse nothing. fold, skip and leads count only when known is true, while needs
  // stands on its own and may be filled when known is false.
  bool known = false;
  bool fold = false;
  phraseLeadSkip skip = phraseLeadSkip::none;
  leadSet leads;
  ctString needs;
};

// The rows are read bare; the head and tail only decide what may be concluded from them. If the
// head ends in "\(" it opens no group, and a tail such as ")?" makes the whole group optional. In
// both cases a match need not hold the rows' marks, so they are not used.
constexpr openingsRead readOpenings(std::string_view head, std::span<const phraseRow> rows,
                                    std::string_view tail) {
  openingsRead out;
  ctString source = joinedRows("", rows, "");
  // The rows stand in the one group the head opens and the tail closes, so
  // a match holds what each of them holds.
  bool one_group =
      head.ends_with("(") && !head.ends_with("\\(") && tail.starts_with(")") &&
      (tail.size() == 1 || std::string_view("?*+{").find(tail[1]) == std::string_view::npos);
  // Done before the head is examined, so that rules with a head not listed below still get their
  // marks. The four rows of kPostStamp all need a ":", so a text without one is refused although
  // the rule's openings stay unknown.
  if (auto needs = needReader(source).all(); needs && one_group) out.needs = std::move(*needs);
  // The heads whose rows start at a known place; any other head leaves
  // every text to the pattern.
  if (head == R"((?i)^\W*()")
    out.fold = true, out.skip = phraseLeadSkip::non_word;
  else if (head == R"((?i)^\s*()")
    out.fold = true, out.skip = phraseLeadSkip::space;
  else if (head == R"((?i)\b()")
    out.fold = true, out.skip = phraseLeadSkip::anywhere;
  else if (head == "(?i)^(")
    out.fold = true;
  else if (head != "^(")
    return out;
  // fold has to be set from the head first, because the reader lowers letters according to it.
  auto leads = leadReader(source, out.fold).all();
  if (!leads) return out;
  // An empty opening fits every text, so one of them makes the whole set useless. A row that
  // begins with "\b" or "\w" has this effect on its entire rule.
  for (const phraseLead& l : *leads)
    if (l.text.empty()) return out;  // a row that may begin with anything
  out.leads = std::move(*leads);
  out.known = true;
  return out;
}

// The sizes openingsTable needs: the openings when known, the marks, and
// the rows' own (read when the rule's openings are known).
struct openingsSize {
  // This struct is a template argument of openingsTable, so it has to remain a structural type:
  // public members of plain types, with no std::string or vector among them.
  size_t leads = 0;
  size_t needs = 0;
  size_t rows = 0;
  size_t row_leads = 0;
  size_t row_needs = 0;
};

// Memory allocated during constant evaluation must be freed before it ends, so the vectors of
// readOpenings() cannot be kept. This first reading only counts; the counts become array bounds,
// and openingsTable's constructor reads again to fill the arrays. Both have to count alike, or the
// filling would miss entries or run past the end.
constexpr openingsSize sizeOfOpenings(std::string_view head, std::span<const phraseRow> rows,
                                      std::string_view tail) {
  openingsRead r = readOpenings(head, rows, tail);
  openingsSize size{r.known ? r.leads.size() : 0, r.needs.size()};
  // A rule without known openings gets no row tables at all. MatchString() recognises this by the
  // differing sizes and goes straight to the joined pattern.
  if (!r.known) return size;
  size.rows = rows.size();
  for (size_t i = 0; i < rows.size(); ++i) {
    openingsRead one = readOpenings(head, rows.subspan(i, 1), tail);
    size.row_leads += one.known ? one.leads.size() : 0;
    size.row_needs += one.needs.size();
  }
  return size;
}

// A rule's openings in static storage, made by the reader at compile time.
template <openingsSize Size>
struct openingsTable {
  // The constructor leaves these defaults in place when the openings could not be read, and View()
  // then passes on only the marks.
  bool known = false;
  bool fold = false;
  phraseLeadSkip skip = phraseLeadSkip::none;
  std::array<phraseOpening, Size.leads> leads{};
  // Indexed by a byte of the text; true where some opening can start with it. It lets leadsAt()
  // turn a place down with one lookup instead of walking the list.
  std::array<bool, 256> first{};
  std::array<char, Size.needs> needs{};
  // row[i] holds the offsets and counts of row i's part of row_leads and row_needs; the parts lie
  // one after another in row order.
  std::array<phraseRowOpenings, Size.rows> row{};
  std::array<phraseOpening, Size.row_leads> row_leads{};
  std::array<char, Size.row_needs> row_needs{};

  static constexpr phraseOpening openingOf(const ctString& t) {
    phraseOpening o{};
    // The text fits because then() trims every opening to kLeadBytes. No terminating zero is
    // written, so size alone tells where the text ends.
    for (size_t k = 0; k < t.size(); ++k) o.text[k] = t[k];
    o.size = static_cast<unsigned char>(t.size());
    return o;
  }

  constexpr openingsTable(std::string_view head, std::span<const phraseRow> rows,
                          std::string_view tail) {
    openingsRead r = readOpenings(head, rows, tail);
    // Copied before known is tested, just as sizeOfOpenings() counts the marks whether or not the
    // openings are known.
    for (size_t i = 0; i < needs.size(); ++i) needs[i] = r.needs[i];
    if (!r.known) return;
    known = true, fold = r.fold, skip = r.skip;
    for (size_t i = 0; i < leads.size(); ++i) {
      leads[i] = openingOf(r.leads[i].text);
      // The first byte exists, because readOpenings() does not report a set as known if it
      // contains an empty opening.
      unsigned char c = r.leads[i].text[0];
      first[c] = true;
      // Openings are in lower case, but the table is asked with the text's byte as it stands, so
      // the capital has to be marked too: an opening "sign" sets both "s" and "S".
      if (fold && c >= 'a' && c <= 'z') first[c - 'a' + 'A'] = true;
    }
    // These bytes may begin a case form of an ASCII letter, so they always pass here and the
    // pattern decides.
    for (size_t c = 0x80; c < first.size(); ++c) first[c] = true;
    size_t lead_at = 0, need_at = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      openingsRead one = readOpenings(head, rows.subspan(i, 1), tail);
      row[i].known = one.known;
      // Rows with 3 and then 2 openings get offset 0 with count 3 and offset 3 with count 2.
      // Offsets and counts are stored as unsigned short, so the totals over a rule's rows have to
      // stay within 65535.
      row[i].openings_from = static_cast<unsigned short>(lead_at);
      if (one.known)
        for (const phraseLead& l : one.leads) row_leads[lead_at++] = openingOf(l.text);
      row[i].openings_count = static_cast<unsigned short>(lead_at - row[i].openings_from);
      row[i].needs_from = static_cast<unsigned short>(need_at);
      for (char c : one.needs) row_needs[need_at++] = c;
      row[i].needs_count = static_cast<unsigned short>(need_at - row[i].needs_from);
    }
  }

  // The result points into this object, so the table has to outlive any rule built from it.
  // QUARN_PHRASE_RULE ensures that by making the table static.
  phraseOpenings View() const {
    phraseOpenings v;
    v.needs = std::string_view(needs.data(), needs.size());
    if (!known) return v;
    v.known = true, v.fold = fold, v.skip = skip;
    v.openings = leads;
    v.first = &first;
    v.rows = row;
    v.row_openings = row_leads;
    v.row_needs = std::string_view(row_needs.data(), row_needs.size());
    return v;
  }
};

// Whether a text opening could start one of leads at text[at] (first, when
// given, the bytes they begin with).
bool leadsAt(std::span<const phraseOpening> leads, const std::array<bool, 256>* first, bool fold,
             std::string_view text, size_t at) {
  // No known opening is empty, so none can start at the end of the text. The test also keeps the
  // lookup on the next line within the text.
  if (at >= text.size()) return false;
  // Per-row calls pass no table, as one is kept only for the rule as a whole.
  if (first && !(*first)[static_cast<unsigned char>(text[at])]) return false;
  // With fold, "Sign up" fits the opening "sign": "S" is lowered and four bytes agree. "Sigh"
  // fails at the fourth byte, and the next opening is tried.
  for (const phraseOpening& l : leads) {
    bool fits = true;
    for (size_t k = 0; k < l.size && fits; ++k) {
      // A text that ends inside the opening cannot hold it, as "sig" cannot hold "sign".
      if (at + k >= text.size()) {
        fits = false;
        break;
      }
      unsigned char c = text[at + k];
      // Past ASCII a byte may be a case form of an ASCII letter (the Kelvin
      // sign of "k", the long s of "s"): the pattern decides.
      if (c >= 0x80) return true;
      if (fold && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      fits = c == static_cast<unsigned char>(l.text[k]);
    }
    if (fits) return true;
  }
  return false;
}

// Whether text holds needs and, when leads are known, its opening could
// start one of them where skip lets a row start.
bool mayMatch(std::string_view needs, bool known, std::span<const phraseOpening> leads,
              const std::array<bool, 256>* first, bool fold, phraseLeadSkip skip,
              std::string_view text) {
  // The order of the marks and how often each occurs are not looked at; one occurrence anywhere in
  // the text is enough. Empty needs refuse nothing.
  for (char c : needs)
    if (text.find(c) == std::string_view::npos) return false;
  if (!known) return true;
  // The head's "\b" is not tested here, so a place in the middle of a word can pass as well. That
  // costs one run of the pattern and changes no answer.
  if (skip == phraseLeadSkip::anywhere) {
    for (size_t at = 0; at < text.size(); ++at)
      if (leadsAt(leads, first, fold, text, at)) return true;
    return false;
  }
  // The places a row may start: the first byte, or every place in the
  // leading run the head skips (and the first byte after it).
  size_t last = 0;
  // In ">> Tags: DNS" the run ends at last = 3, where "T" can start a row. All places from 0 to 3
  // are tried, because a row may itself begin with a byte the head is able to skip. When there is
  // no skip, last stays 0 and only the first byte is tried.
  if (skip == phraseLeadSkip::non_word) {
    while (last < text.size() && !wordByte(text[last])) {
      if (static_cast<unsigned char>(text[last]) >= 0x80) return true;  // \W goes on past ASCII
      ++last;
    }
  } else if (skip == phraseLeadSkip::space) {
    while (last < text.size() && spaceByte(text[last])) ++last;
  }
  for (size_t at = 0; at <= last; ++at)
    if (leadsAt(leads, first, fold, text, at)) return true;
  return false;
}

}  // namespace

// No row is compiled here: the ready flags start false, and row() fills the slots of row_re_ one
// by one. head_ and tail_ are kept because row() has to wrap each row in them.
phraseRule::phraseRule(std::string_view head, std::span<const phraseRow> rows,
                       std::string_view tail, const phraseOpenings& openings)
    : rows_(rows),
      joined_(std::string(std::string_view(joinedRows(head, rows, tail)))),
      leads_(openings),
      head_(head),
      tail_(tail),
      row_once_(std::make_unique<std::once_flag[]>(rows.size())),
      row_ready_(std::make_unique<std::atomic<bool>[]>(rows.size())),
      row_re_(rows.size()) {}

// False is final, while true only means that the pattern has to be run.
bool phraseRule::MayMatch(std::string_view text) const {
  return mayMatch(leads_.needs, leads_.known, leads_.openings, leads_.first, leads_.fold,
                  leads_.skip, text);
}

// Answers for a text of which only the first byte is known. Where the head skips non-word
// characters, "(" gives true, since the row may start after it, while for "z" the table of first
// bytes decides.
bool phraseRule::MayOpenWith(unsigned char b) const {
  if (!leads_.known || b >= 0x80 || leads_.skip == phraseLeadSkip::anywhere) return true;
  // A byte the head skips leaves the row's start to the bytes after it.
  if (leads_.skip == phraseLeadSkip::non_word && !wordByte(b)) return true;
  if (leads_.skip == phraseLeadSkip::space && spaceByte(b)) return true;
  return (*leads_.first)[b];
}

// Reads leads_.rows without a bounds check. It may be called only after leads_.rows is known to
// have as many entries as rows_, which both callers test first.
bool phraseRule::rowMayMatch(size_t i, std::string_view text) const {
  const phraseRowOpenings& r = leads_.rows[i];
  return mayMatch(leads_.row_needs.substr(r.needs_from, r.needs_count), r.known,
                  leads_.row_openings.subspan(r.openings_from, r.openings_count), nullptr,
                  leads_.fold, leads_.skip, text);
}

// Asks the cheapest question first: marks and openings, then single rows, then the joined pattern.
// Which of them answers changes the cost but not the result.
bool phraseRule::MatchString(std::string_view text) const {
  if (!MayMatch(text)) return false;
  // Once the rows compiled on their own would come to an eighth of the
  // joined pattern, the joined one answers (a page whose texts reach many
  // rows pays little more than compiling it at once).
  const size_t budget = joined_.String().size() / 8;
  // Relaxed order is enough because the count only steers cost. A stale value may let a few rows
  // too many be compiled, but either path gives the same answer.
  if (leads_.rows.size() != rows_.size() || row_bytes_.load(std::memory_order_relaxed) > budget)
    return joined_->MatchString(text);
  // The joined pattern is head(row|row|...)tail: it matches exactly when
  // head(row)tail does for some row.
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!rowMayMatch(i, text)) continue;
    // A row that is already compiled costs nothing more, so the budget is asked only about a new
    // one. The joined pattern then judges the whole text against all rows, so its answer can be
    // returned from the middle of the loop.
    if (!row_ready_[i].load(std::memory_order_acquire) &&
        row_bytes_.load(std::memory_order_relaxed) + rows_[i].pattern.size() > budget)
      return joined_->MatchString(text);
    if (row(i).MatchString(text)) return true;
  }
  return false;
}

// Gives the same answer as MatchString() without ever running the joined pattern, and with no
// budget: each row the text reaches is compiled. Without row tables there is nothing to filter by,
// so the rows are tried one after another until one matches.
bool phraseRule::MatchRowByRow(std::string_view text) const {
  if (!MayMatch(text)) return false;
  const bool by_rows = leads_.rows.size() == rows_.size();
  for (size_t i = 0; i < rows_.size(); ++i)
    if ((!by_rows || rowMayMatch(i, text)) && row(i).MatchString(text)) return true;
  return false;
}

// A row's own pattern is compiled on the first text that reaches it (or
// a trace's or a test's question about it): compiling every row, or the
// joined rule, costs more than a whole page's extraction.
const lib::re::Regexp& phraseRule::row(size_t i) const {
  // The first caller compiles the row while others wait, and every later call finds it ready. The
  // slot is written only once, so the returned reference stays valid as long as the rule does.
  std::call_once(row_once_[i], [&] {
    row_re_[i] = lib::re::MustCompile(head_ + std::string(rows_[i].pattern) + tail_);
    row_bytes_.fetch_add(rows_[i].pattern.size(), std::memory_order_relaxed);
    // Stored last and with release order, so a thread that reads true with acquire in
    // MatchString() also sees the compiled row and its share of row_bytes_.
    row_ready_[i].store(true, std::memory_order_release);
  });
  return *row_re_[i];
}

// The first matching row in table order wins. "Latest news" fits both "recirc/latest-news" and
// "recirc/latest" and gets the first name because that row is listed earlier, so reordering a
// table can change the names returned. An empty view means no row matched. The openings are not
// consulted, so a text that matches nothing compiles every row.
std::string_view phraseRule::RowOf(std::string_view text) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (row(i).MatchString(text)) return rows_[i].name;
  return {};
}

// An index past the last row gives false.
bool phraseRule::RowMatches(size_t i, std::string_view text) const {
  return i < rows_.size() && row(i).MatchString(text);
}

namespace {

// Each row: name, pattern, an example it matches, a near miss the rule does not.
constexpr phraseRow kFeedbackPhrase[] = {
    {"feedback/was-this-helpful",
     "was this (page|article|content|section|information|guide|answer) (helpful|useful)",
     "Was this page helpful?", "Was this recipe helpful?"},
    {"feedback/did-you-find", "did you find (this|what you)", "did you find this",
     "did you find the keys"},
    {"feedback/rate-this-page", "rate this (page|article)", "rate this page", "rate this recipe"},
    {"feedback/help-us-improve", "help us improve", "help us improve", "help us move house"},
    {"feedback/how-can-we", "how (can|could) we (improve|make this)", "how can we improve",
     "how can we know"},
    {"feedback/thanks", "thanks? (you )?for your feedback", "thanks for your feedback",
     "thanks for your patience"},
    {"feedback/send-feedback", "send (us )?feedback", "send feedback", "send us a postcard"},
    {"feedback/give-feedback", "give feedback", "give feedback", "give thanks"},
    {"feedback/sign-up", "sign up (for|to) (our |the )?(email|newsletter|updates)",
     "sign up for our newsletter", "sign up for the marathon"},
    {"feedback/subscribe", "subscribe (to|for) (our |the |receive |get )", "subscribe to our news",
     "subscribe to this theory"},
    {"feedback/get-notifications", "(get|receive) (email )?notifications", "get notifications",
     "get notified"},
    {"feedback/get-latest-news", "get (the )?latest (news|updates)", "get latest news",
     "get the latest model"},
    {"feedback/stay-up-to", "stay (up to date|informed|connected)", "stay up to date",
     "stay up late"},
    {"feedback/share-this-page", "share this (page|article|post)", "share this page",
     "share this recipe"},
    {"feedback/cite-this-page", "cite this (page|work|article)", "cite this page",
     "cite this source"},
    {"feedback/next-label", R"re((next|previous|prev|up)\s*:\s*\S)re", "Next: Chapter two",
     "Next chapter: two"},
};

// The counted gaps bound how far apart the parts of a phrase may stand. In "Sign up to our
// fortnightly health newsletter", "our " is taken by its own group, two words by "(\w+ ){0,4}",
// and then the noun must follow. With five or more words between, the first row no longer matches.
constexpr phraseRow kAppealPhrase[] = {
    {"appeal/sign-up",
     R"re(sign up (for|to) (our |the |my )?(\w+ ){0,4}(e-?mail|newsletter|updates|round-?up|digest)s?\b)re",
     "Sign up to our fortnightly health newsletter", "Sign up to our fortnightly health check"},
    {"appeal/sign-up-inbox", R"re(sign up (for|to) (our|the|my) .{0,60}\binbox\b)re",
     "sign up for our briefing, straight to your inbox",
     "sign up for our briefing, straight to your door"},
    {"appeal/was-this-newsletter", "was this (newsletter|e-?mail) forwarded",
     "was this newsletter forwarded", "was this newsletter useful"},
    {"appeal/subscribe",
     R"re(subscribe (to|for) (e-?mail|our|the|my) (\w+ ){0,3}(newsletter|updates|digest)s?\b)re",
     "Subscribe to our weekly newsletter", "Subscribe to our weekly podcast"},
    {"appeal/if-you-value",
     R"re(if (you|you.re|you are) (liked|enjoyed|enjoying|found|find|believe|value|appreciate)\b.{0,80}?\b((please )?consider (supporting|donating|pitching in|making a (donation|gift)|liking|subscribing|becoming a (member|subscriber|supporter|patron))|ask for your support))re",
     "If you believe stories like this matter, please consider pitching in",
     "If you believe stories like this matter, tell a friend"},
    {"appeal/consider-supporting",
     R"re((please )?consider (supporting|donating|pitching in|making a (donation|gift)) (us|our|my|this|what|to)\b)re",
     "Please consider supporting us", "Please consider supporting evidence"},
    {"appeal/want-to-support", R"re((want|like) to support (us|our|my|this)\b)re",
     "want to support us", "want to support the team"},
    {"appeal/support-our-work", R"re(support (our|my) (work|mission|journalism|reporting)\b)re",
     "support our work", "support our team"},
    {"appeal/the-best-way", R"re(the best way to support (us|our|my|this)\b)re",
     "the best way to support us", "the best way to cook rice"},
};

// In the first row the subject may be left out. "may earn us a commission" is taken as "may", "
// earn", " us", " a", " commission", so the words before "may" do not matter.
constexpr phraseRow kDisclosurePhrase[] = {
    {"disclosure/earn-commission",
     R"re((we|i|may|might|could|will)( may| might| could)? (earn|receive|get|make)( us| me)?( an?)?( small| affiliate)? (commissions?|compensation|kick ?back)\b)re",
     "Purchases made through our links may earn us a commission", "we earn praise"},
    {"disclosure/may-contain-affiliate-links",
     "(may|might) (contain|include|feature) affiliate links",
     "This post may contain affiliate links", "may contain nuts"},
    {"disclosure/use-affiliate-links", "(i|we) use affiliate links", "We use affiliate links",
     "we use cookies"},
    {"disclosure/contains-affiliate-links",
     "(article|post|page|site|content|story|video|review|guide)s? (contains?|includes?|has|uses?) "
     "affiliate links",
     "This article includes affiliate links", "this article contains links"},
    {"disclosure/compensated", "(we|i) (may|might) be compensated", "We may be compensated",
     "we will be compensated"},
    {"disclosure/views-expressed",
     R"re(views expressed (by|on|in|here)\b.{0,80}\b(own|not necessarily)\b)re",
     "The views expressed here are their own", "views expressed by readers"},
};

// The first row demands a colon after the label, which rules out "Topical: news" since "topic" is
// followed by "a". In the second row the colon is optional, as the phrase itself is specific
// enough to end at a word boundary.
constexpr phraseRow kTaxonomyLabel[] = {
    {"tags/label", R"re((tags?|topics?|categor(y|ies))\s*:)re", "Tags: DNS, outages",
     "Topical: news"},
    {"tags/filed-under", R"re((tagged( with| in| as)?|filed (under|in)|posted in)\b:?)re",
     "Filed under Politics", "Filed a complaint"},
};

// The first row wants both the demand and what it is for, at most 40 characters apart. "You must
// log in or register to reply here." has "to reply" after " or register "; in "You must log in to
// the router to change it." neither "to" is followed by a listed verb.
constexpr phraseRow kSignInPhrase[] = {
    {"sign-in/you-must",
     R"re((you must|you need to|please) (be (a member|logged in|signed in)|log ?in|sign ?in|register)\b.{0,40}?\bto (reply|comment|post|answer|leave a (comment|reply)|join)\b)re",
     "You must log in or register to reply here.", "You must log in to the router to change it."},
    {"sign-in/create-account", R"re(create an account or (sign|log) ?in\b)re",
     "Create an account or sign in to comment", "create an account to start"},
    {"sign-in/or-register",
     R"re((log ?in|sign ?in) or (register|sign up) to (reply|comment|post)\b)re",
     "Log in or register to reply", "Log in or register to vote"},
    {"sign-in/join-to-see", R"re(join to see\b)re", "join to see", "join us to see the show"},
};

constexpr phraseRow kAdLabel[] = {
    {"ad-label/advertisement", "advertisement", "advertisement", "Advertisement policy"},
    {"ad-label/advertising", "advertising", "advertising", "Advertising standards"},
    {"ad-label/anzeige", "anzeige", "anzeige", "Anzeige erstatten"},
    {"ad-label/werbung", "werbung", "werbung", "Werbung und Marketing"},
    {"ad-label/publicite", "publicit(e|é)", "publicite", "Publicité ciblée"},
    {"ad-label/publicidad", "publicidad", "publicidad", "publicidad engañosa"},
    {"ad-label/pubblicita", "pubblicit(a|à)", "pubblicita", "pubblicità progresso"},
    {"ad-label/reklama", "reklama", "reklama", "reklamacja"},
    {"ad-label/continues-below",
     "(story|article|text|content) continues (below|after)( this)? (advertisement|ad)",
     "Story continues below advertisement", "Story continues below the fold"},
};

// What a product page heads its own description with ("Description",
// "Product details", "About this item").
constexpr phraseRow kDescriptionHeading[] = {
    {"description/description", "(product |item )?description", "Product description",
     "Description of returns"},
    {"description/details", "(product |item )?details", "Details", "Shipping details"},
    {"description/about", "about (this|the) (item|product)", "About this item",
     "About this seller"},
};

// What a shop heads its terms of sale with on a product page ("Shipping &
// Returns", "30-Day Return Policy"): the same text on every product.
constexpr phraseRow kPolicyHeading[] = {
    // Two terms or more: "Shipping, Returns & Warranty", "Delivery and returns".
    {"policy/terms",
     "(\\d+[- ]days? )?(shipping|delivery|returns?|exchanges?|refunds?|warranty)"
     "( (information|info|policy|policies))?"
     "(( ?(&|and|\\+|,|/) ?| )(\\d+[- ]days? )?(shipping|delivery|returns?|exchanges?|refunds?|"
     "warranty)( (information|info|policy|policies))?)+",
     "Shipping, Returns & Warranty", "Shipping weight"},
    // One term: a returns or warranty part, or shipping named as its terms.
    // "Delivery" or "Shipping" alone heads the buy box's delivery estimate.
    {"policy/one-term",
     "(\\d+[- ]days? )?(returns?|exchanges?|refunds?|warranty)( "
     "(information|info|policy|policies))?"
     "|(shipping|delivery) (information|info|policy|policies)",
     "Warranty", "Delivery"},
    {"policy/return-policy", "(our )?(return|refund|exchange|shipping|delivery) polic(y|ies)",
     "Our return policy", "Return to top"},
    {"policy/fr", "(livraison|retours?)( (et|&) (livraison|retours?))+", "Livraison et retours",
     "Livraison offerte dès 50 €"},
    {"policy/de",
     "(versand|lieferung|rückgabe|rücksendung)( (und|&) (versand|lieferung|rückgabe))+",
     "Versand und Rückgabe", "Versandkostenfrei"},
    {"policy/es", "(env[ií]os?|devoluci[oó]n(es)?)( (y|&) (env[ií]os?|devoluci[oó]n(es)?))+",
     "Envíos y devoluciones", "Envío gratis"},
};

// The stand-in text of a part the page's scripts fill in ("Loading...").
constexpr phraseRow kLoadingLabel[] = {
    {"loading/en", "loading", "Loading...", "Loading bay"},
    {"loading/fr", "chargement( en cours)?", "Chargement en cours", "Chargement gratuit"},
    {"loading/de", "(wird )?geladen", "Wird geladen", "Geladen am"},
    {"loading/es", "cargando", "Cargando...", "Cargando el carro"},
    {"loading/it", "caricamento( in corso)?", "Caricamento in corso", "Caricamento veloce"},
};

// These rows hold only the direction. The noun after it comes from the tail in postNavLabel(), so
// a row cannot be judged by its pattern alone. "Previous article" does not fit the row "prev",
// because the tail wants white space right after the row.
constexpr phraseRow kPostNavLabel[] = {
    {"post-nav/previous", "previous", "Previous article", "Previous page"},
    {"post-nav/prev", "prev", "Prev post", "Prev slide"},
    {"post-nav/next", "next", "Next story", "Next story arc"},
    {"post-nav/older", "older", "Older posts", "Older people"},
    {"post-nav/newer", "newer", "Newer entry", "Newer models"},
};

// Each row is only the first word; the rest of the sentence is in the tail of skipLinkPhrase().
constexpr phraseRow kSkipLinkPhrase[] = {
    {"skip-link/jump", "jump", "Jump to navigation", "Jump to conclusions"},
    {"skip-link/skip", "skip", "Skip to main content", "Skip to the end"},
};

// The rule judges only how a text begins, so rows whose words also open ordinary sentences carry
// their own end, "\W*$". "More recipes" fits "recirc/more-x", but "More recipes from the archive
// follow" does not, as at most two words may come after "more".
constexpr phraseRow kRecircPhrase[] = {
    {"recirc/related", "related", "related", "Unrelated, the mayor said"},
    {"recirc/recommended", "recommended", "recommended", "Not recommended for children"},
    {"recirc/you-may-like", "you (may|might) (also )?(like|enjoy|be interested)",
     "You might also like", "You may leave now"},
    {"recirc/youll-also-like", "(you'?ll|you will) also (like|love)", "You'll also love",
     "You'll also need flour"},
    {"recirc/more-from", "more (from|stories|like this|to explore|for you)", "more from",
     "more than a decade ago"},
    {"recirc/trending", "trending", "trending", "Trend lines rose"},
    {"recirc/popular", "(most )?popular", "Most popular", "Populist parties gained"},
    {"recirc/latest-news", "latest (news|posts|articles|stories)", "latest news",
     "Late news came in"},
    {"recirc/explore-more", "explore more", "explore more", "explore the coast"},
    {"recirc/read-next", "read next", "read next", "reading next week"},
    {"recirc/read-more", R"re(read more\W*$)re", "read more", "read more books this year"},
    {"recirc/read-more-from", R"re(read more (from|by)\b)re", "read more from",
     "read more for less"},
    {"recirc/more-by", R"re(more by\b)re", "more by", "more bystanders gathered outside"},
    {"recirc/watch-next", "watch next", "watch next", "watch the next one"},
    {"recirc/up-next", "up next", "up next", "upon next year"},
    {"recirc/next-up", "next up", "next up", "next, upload the file"},
    {"recirc/keep-exploring", "keep (exploring|reading)", "keep exploring", "keep out"},
    {"recirc/discover-more", "discover more", "discover more", "discover the reef"},
    {"recirc/also-of-interest", "also of interest", "also of interest", "also of note"},
    {"recirc/similar-articles",
     "similar (articles|posts|stories|recipes|products|threads|topics|questions|discussions)",
     "similar articles", "similar results were found"},
    {"recirc/in-case-you", "in case you missed", "in case you missed", "in case you need help"},
    {"recirc/what-to-read", "what to read next", "what to read next", "what to read into it"},
    {"recirc/latest", R"re(latest\b)re", "latest", "lately the river has risen"},
    {"recirc/top-stories", "top stories", "top stories", "top story of the day"},
    {"recirc/editors-picks", "editor'?s (picks|choice)", "Editor's picks", "Editor's note"},
    {"recirc/top-picks", "top picks", "top picks", "top pickup truck"},
    {"recirc/most-read", "most (read|viewed|shared|emailed|commented)", "most read", "most rated"},
    {"recirc/more-x", R"re(more \w+( \w+)?\W*$)re", "More recipes",
     "More recipes from the archive follow"},
    {"recirc/also-read", "also read", "also read", "also reached for"},
    {"recirc/dont-miss", "don'?t miss", "Don't miss", "Don't mind the gap"},
    {"recirc/around-the-web", "around the web", "around the web", "around the world"},
    {"recirc/from-the-web", "from (around )?the web", "from the web", "from the west"},
    {"recirc/promoted-links", "promoted (links|stories|content)", "promoted links",
     "promoted to captain"},
    {"recirc/recent-posts", "recent (posts|articles|stories|news|slide ?shows|videos|galleries)",
     "recent posts", "recent rains"},
    {"recirc/featured-stories", "featured (stories|articles|posts|slide ?shows|videos|galleries)",
     "featured stories", "featured guest Ann Lee"},
    {"recirc/featured", R"re(featured\W*$)re", "featured", "Featured in the spring issue"},
    {"recirc/more-on-this", "more on this (story|topic)", "More on this story",
     "More on this later"},
    {"recirc/partner-offers", "partner offers", "partner offers", "partner of the firm"},
    {"recirc/other-stories", R"re(other (\w+ )?(stories|articles|posts|news|columns|videos)\W*$)re",
     "Other stories", "Other stories say the opposite"},
    {"recirc/site-lists", R"re((categories|archives|tags|recent comments)\W*$)re",
     "Recent comments", "Categories of risk"},
    {"recirc/if-you-liked",
     R"re(if you (liked|enjoyed) this\b.*\byou (may|might|will) (also )?(like|enjoy))re",
     "If you liked this post you might also like:", "If you liked this post, share it"},
    {"recirc/other-you-may", R"re(other \w+ you (may|might) (find|like|enjoy))re",
     "Other recipes you may enjoy", "Other recipes you may need"},
    {"recirc/on-a-related", "on a related note", "on a related note", "on a related matter"},
    // The same headings on German and French pages.
    {"recirc/de-may-interest", "(das )?könnte (sie|dich) (auch )?interessieren",
     "Das könnte Sie auch interessieren", "Das könnte Sie überraschen"},
    {"recirc/de-also-interesting", R"re(auch interessant\b)re", "Auch interessant",
     "Auch interessante Ideen gibt es"},
    {"recirc/de-more-on", R"re(mehr zum thema\b)re", "Mehr zum Thema", "Mehr zum Preis"},
    {"recirc/de-more-from", R"re(mehr (aus|von) (der|dem|den) \w+\W*$)re", "Mehr aus der Sendung",
     "Mehr aus der Region kam als erwartet"},
    {"recirc/de-further", R"re(weitere (videos|artikel|beiträge|nachrichten|news|meldungen)\b)re",
     "Weitere Beiträge aus der Kolumne:", "Weitere Schritte folgen"},
    {"recirc/de-most-read", R"re((meist|viel) ?gelesen\b)re", "Viel gelesen in Handel",
     "Viel gelobt wurde der Plan"},
    {"recirc/de-read-also", R"re(lesen sie auch\b)re",
     "Lesen Sie auch die folgenden Beiträge:", "Lesen Sie die Anleitung"},
    {"recirc/de-similar", R"re((ähnliche|verwandte) (artikel|beiträge|themen)\b)re",
     "Ähnliche Beiträge", "Ähnliche Fälle gab es"},
    {"recirc/de-editors-picks", "empfehlungen (aus )?der redaktion",
     "Empfehlungen aus der Redaktion", "Empfehlungen von Dennis:"},
    {"recirc/fr-read-also", R"re(à lire aussi\b)re", "À lire aussi", "À lire avant de partir"},
};

// Matched against the whole text, so single common words such as "sources" are usable here:
// "Sources" fits and "Sources say" does not.
constexpr phraseRow kApparatusHeading[] = {
    {"apparatus/see-also", "see also", "See also", "See also these stories"},
    {"apparatus/notes", "(foot|end)?notes", "Footnotes", "Notes from the council"},
    {"apparatus/references", "references", "References", "References to the mayor"},
    {"apparatus/sources", "sources", "Sources", "Sources say"},
    {"apparatus/further-reading", "further reading", "Further reading:", "Further reading list"},
    {"apparatus/external-links", "external links", "External links", "External links to the study"},
    {"apparatus/bibliography", "bibliography", "Bibliography", "A bibliography of the town"},
};

// A line that opens the readers' thread under a story.
constexpr phraseRow kThreadLabel[] = {
    {"thread-label/comments",
     R"re((\d+ )?((readers?|readers'|user|visitor|your) )?comments?( \(\d+\))?)re",
     "Reader comments", "Comments from the minister"},
    {"thread-label/closed",
     R"re(comments (are|have been) (now )?closed( for this (story|article|post|entry))?)re",
     "Comments are now closed for this story", "Comments are closed to the press"},
    {"thread-label/post", R"re((post|leave|add|write) (a|your) comment)re", "Post a comment",
     "Post a comment to win a prize"},
};

// The date and clock time of a post's signature ("Posted by Ann on January
// 10, 2008 5:58 PM", "8:21pm Tue 1 Jan 08"); its spaces may be no-break
// ones.
constexpr phraseRow kPostStamp[] = {
    {"post-stamp/month-first",
     R"re((jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?[ \x{00A0}]\d{1,2},?[ \x{00A0}]\d{2,4}\W{1,4}(at[ \x{00A0}])?\d{1,2}:\d{2})re",
     "on January 10, 2008 5:58 PM", "on January 10, 2008"},
    {"post-stamp/day-first",
     R"re(\d{1,2}(st|nd|rd|th)?[ \x{00A0}](jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?,?[ \x{00A0}]\d{2,4}\W{1,4}(at[ \x{00A0}])?\d{1,2}:\d{2})re",
     "10 January 2008 at 17:58", "10 January 2008"},
    {"post-stamp/time-first",
     R"re(\d{1,2}:\d{2}[ \x{00A0}]?([ap]\.?m\.?)?,?[ \x{00A0}](\w+,?[ \x{00A0}])?\d{1,2}(st|nd|rd|th)?[ \x{00A0}](jan|feb|mar|apr|may|jun|jul|aug|sep|sept|oct|nov|dec)[a-z]*\.?)re",
     "8:21pm Tue 1 Jan 08", "8:21pm Tue"},
    {"post-stamp/numeric",
     R"re(\d{1,2}/\d{1,2}/\d{2,4},?[ \x{00A0}](at[ \x{00A0}])?\d{1,2}:\d{2})re",
     "1/14/2008 6:24 PM", "1/14/2008"},
};

// A year and a clock time in one line, in either order, in any language's
// way of writing the date between them.
constexpr phraseRow kDatelineStamp[] = {
    {"dateline/date-then-time", R"re(\b(19|20)\d{2}\b.*\b\d{1,2}:\d{2}(\b|[ap]\.?m))re",
     "17 April 2012 • 2:54pm", "17 April 2012, page 4"},
    {"dateline/time-then-date", R"re(\b\d{1,2}:\d{2}\b.*\b(19|20)\d{2}\b)re", "Jan 04 09:34 2021",
     "09:34 from platform 2"},
};

// Only the last row leaves its end open, with ".*"; the others have to make up the whole text,
// since permalinkWords() is anchored at both ends.
constexpr phraseRow kPermalinkWords[] = {
    {"permalink-text/permalink", "permalink", "permalink", "permalinks"},
    {"permalink-text/anchor", "anchor", "anchor", "anchorage"},
    {"permalink-text/link-to-this", "link to this (heading|section)", "Link to this section",
     "Link to this page"},
    {"permalink-text/direct-link", "direct link.*", "direct link", "indirect link"},
};

constexpr phraseRow kPermalinkLabel[] = {
    {"permalink-label/permalink", "permalink", "permalink", "the permalink"},
    {"permalink-label/anchor", "anchor", "anchor", "an anchor"},
    {"permalink-label/link-to", "link to", "link to", "linked to"},
    {"permalink-label/go-to", "go to", "go to", "gone to"},
    {"permalink-label/direct-link", "direct link", "direct link", "directly"},
    {"permalink-label/copy-link", "copy link", "copy link", "copy the link"},
};

// A picture's credit closing its caption: a credit label with a colon and
// the name after it ("Foto: ATON", "(Foto: Natacha Pisarenko/Pool via
// REUTERS).", "Photograph: Guy Smallman"), or a picture "by" its maker
// ("Photo by ev on Unsplash").
constexpr phraseRow kCreditLabel[] = {
    {"credit/label",
     R"re((foto|fotos|photo|photos|photograph|imagen|image|bild|bilder|credit|cr\x{e9}dit|cr\x{e9}dito|zdj\x{119}cie|fot\.?)\s?: ?[^\s:][^:]{0,80})re",
     "Foto: ATON", "Foto des Tages"},
    {"credit/by", R"re((photo|photograph|picture|image) by [^\s:][^:.]{0,60})re",
     "Photo by ev on Unsplash", "Photos by the hundred were taken that day."},
};

// The short units are told from longer words by the end of the text that timeLabel() demands:
// "52m" fits, while in "52 miles" the "m" is not the last character.
constexpr phraseRow kTimeLabel[] = {
    {"time/clock", R"re(\d{1,2}[:h]\d{2})re", "14:44", "14.44"},
    {"time/short-age", R"re(\d{1,3}\s?(m|min|mins|h|hr|hrs|d)( ago)?)re", "52m", "52 miles"},
    {"time/age", R"re(\d{1,3} (seconds?|minutes?|mins?|hours?|hrs?|days?) ago)re", "3 hours ago",
     "3 hours later"},
};

// The plural "s" is allowed, but nothing except non-word characters may follow, so "About the
// authors of this study" is refused.
constexpr phraseRow kAboutAuthorLabel[] = {
    {"about-author/about-the-author", "about (the|this) (author|writer|contributor)s?",
     "About the author", "About the authors of this study"},
};
constexpr phraseRow kBareAuthorLabel[] = {
    {"about-author/written-by", "written by", "Written by", "Written by hand"},
    {"about-author/author", "(the )?authors?", "Author", "Authorship"},
};
// Searched for anywhere in the text and without word boundaries, so "comment" is found inside
// "post-comments".
constexpr phraseRow kCommentName[] = {
    {"comments/comment", "comment", "post-comments", "post-remarks"},
    {"comments/comentarios", "comentarios", "lista-comentarios", "lista-comentar"},
    {"comments/kommentare", "kommentare", "kommentare-box", "kommentar-box"},
};
// The fields of a poster's card beside each post of a thread: the label
// before its value ("Posts: 1,077", "Join Date: Aug 2008"). The rows but
// "poster-field/place" count the poster's time and work on the forum;
// the place only stands beside them.
constexpr phraseRow kPosterField[] = {
    {"poster-field/posts", "(total )?posts|messages|threads|topics", "Posts: 1,077",
     "Posts about pruning: 3"},
    {"poster-field/joined", "joined|join date|registered|member since", "Join Date: Aug 2008",
     "Joined at the hip: yes"},
    {"poster-field/standing", "reputation|reaction score|karma|likes received", "Reputation: 7",
     "Reputation matters: a lot"},
    {"poster-field/place", "location|from", "Location: Zone 6b", "Location of the shop: Main St"},
};
// The controls each post of a thread carries, as a link's or a button's
// whole text (normalised: lower case, words only).
constexpr phraseRow kPostAction[] = {
    {"post-action/reply", "(reply|respond)( with quote)?( \\d+)?|quote|multi ?quote",
     "reply with quote", "reply to the minister"},
    {"post-action/report", "report( this)?( post| comment| abuse| inappropriate content)?|flag",
     "report inappropriate content", "report card"},
    {"post-action/thread-links", "permalink|parent|context", "parent", "parents"},
    {"post-action/share", "share|follow|save|embed", "follow", "follow us"},
    {"post-action/top", "(back to )?top", "top", "top stories"},
};
// The marks a poster's card shows beside each post, as an element's
// whole text (normalised): the poster's rank, that the poster opened the
// thread, whether the poster is online.
constexpr phraseRow kPostBadge[] = {
    {"post-badge/rank",
     "(new |junior |senior |active |well known |registered )?(members?|users?)|moderator|"
     "administrator|guest",
     "well known member", "members only"},
    {"post-badge/starter", "author|original poster|op|thread starter|topic starter",
     "original poster", "author of the month"},
    {"post-badge/presence", "online|offline", "offline", "online now"},
};

// A rule's function body: its openings read at compile time into static
// storage, then the rule built on them at first use.
#define QUARN_PHRASE_RULE(head, rows, tail)                                                    \
  static constexpr openingsTable<sizeOfOpenings(head, rows, tail)> openings(head, rows, tail); \
  static const phraseRule rule(head, rows, tail, openings.View());                             \
  return rule

}  // namespace

// The macro makes the table of openings a constant with static storage and the rule a
// function-local static. The rule is therefore built once, on the first call, even when threads
// race for it, and its view of the table stays valid. This head has no "(?i)", so the text has to
// be in lower case already.
const phraseRule& postBadge() {
  QUARN_PHRASE_RULE("^(", kPostBadge, ")$");
}

// As with postBadge(), case counts and nothing around the phrase is skipped: " reply" or "Reply"
// is refused at the first byte.
const phraseRule& postAction() {
  QUARN_PHRASE_RULE("^(", kPostAction, ")$");
}

// The tail wants a colon directly after the label, apart from white space. "Join Date: Aug 2008"
// fits; "Posts about pruning: 3" does not. The parentheses of head and tail also hold together the
// rows that have a "|" outside any group of their own.
const phraseRule& posterField() {
  QUARN_PHRASE_RULE(R"re((?i)^\s*()re", kPosterField, R"re()\s*:)re");
}

// The tail only closes the group, so whatever follows the phrase is ignored and "Was this page
// helpful? Yes No" matches too.
const phraseRule& feedbackPhrase() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kFeedbackPhrase, ")");
}

const phraseRule& appealPhrase() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kAppealPhrase, ")");
}

// Not tied to the start of the text: a phrase may begin at any word boundary, as "may earn us a
// commission" does in the middle of a sentence. mayMatch() therefore has to look for openings at
// every byte.
const phraseRule& disclosurePhrase() {
  QUARN_PHRASE_RULE(R"re((?i)\b()re", kDisclosurePhrase, ")");
}

// The tail's "\w" means something has to be filed under the label: "Tags: DNS" fits, "Tags:" alone
// does not.
const phraseRule& taxonomyLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kTaxonomyLabel, R"re()\s*\w)re");
}

const phraseRule& signInPhrase() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kSignInPhrase, ")");
}

// "\W*" on both sides lets punctuation surround the label, as in "- Advertisement -", while "\W*$"
// refuses any further word, as in "Advertisement policy".
const phraseRule& adLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kAdLabel, R"re()\W*$)re");
}

const phraseRule& descriptionHeading() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kDescriptionHeading, R"re()\W*$)re");
}

// "Shipping, Returns & Warranty" fits the first row as a term followed by ", Returns" and " &
// Warranty"; that row wants at least two terms. "30-Day Return Policy" has only one and is taken
// by "policy/one-term", as "30-Day ", "Return" and " Policy".
const phraseRule& policyHeading() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kPolicyHeading, R"re()\W*$)re");
}

const phraseRule& loadingLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kLoadingLabel, R"re()\W*$)re");
}

const phraseRule& postNavLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kPostNavLabel,
                    R"re()\s+(article|post|story|entry)s?\W*$)re");
}

// "Skip to main content" is read as "skip", " to", " ", "main " and "content". Nothing is skipped
// at either end, so white space or punctuation around the text makes the rule fail.
const phraseRule& skipLinkPhrase() {
  QUARN_PHRASE_RULE("(?i)^(", kSkipLinkPhrase,
                    ")( (down|directly|straight))? to( the)? (main |page |primary |article "
                    ")?(content|navigation|nav|menu|search|footer|article|text|sidebar)$");
}

const phraseRule& recircPhrase() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kRecircPhrase, ")");
}

const phraseRule& apparatusHeading() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kApparatusHeading, R"re()\W*$)re");
}

// Takes "12 Comments" and "Comments (12)" alike. Since "(\d+ )?" stands first, the openings hold
// the ten digits, closed after one byte, beside those of the words that may begin the label.
const phraseRule& threadLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kThreadLabel, R"re()\W*$)re");
}

// The credit may start at the beginning of the text or after one of the characters in the head,
// and has to run to the end of the text: "Foto: ATON" fits after a sentence, with ")" and "."
// allowed behind it. readOpenings() does not list this head, so the rule has no openings to test.
const phraseRule& creditLabel() {
  QUARN_PHRASE_RULE(R"re((?i)(?:^|[\s.(|/])()re", kCreditLabel, R"re()\)?\.?\s*$)re");
}

// The stamp may stand anywhere in the text. With no openings known for this head there are no row
// tables, so MatchString() goes to the joined pattern as soon as the text holds a ":".
const phraseRule& postStamp() {
  QUARN_PHRASE_RULE("(?i)(", kPostStamp, ")");
}

// In "2:54pm" no word boundary follows the minutes, because "p" is a word character, so the first
// row also accepts an "am" or "pm" written straight after them. In "09:34 2021" the time comes
// first and the second row applies.
const phraseRule& datelineStamp() {
  QUARN_PHRASE_RULE("(?i)(", kDatelineStamp, ")");
}

// Demands the whole text where permalinkLabel() only looks at the beginning: "permalinks" is
// refused here and accepted there.
const phraseRule& permalinkWords() {
  QUARN_PHRASE_RULE("(?i)^(", kPermalinkWords, ")$");
}

const phraseRule& permalinkLabel() {
  QUARN_PHRASE_RULE("(?i)^(", kPermalinkLabel, ")");
}

const phraseRule& timeLabel() {
  QUARN_PHRASE_RULE("(?i)^(", kTimeLabel, ")$");
}

const phraseRule& aboutAuthorLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kAboutAuthorLabel, R"re()\W*$)re");
}

const phraseRule& bareAuthorLabel() {
  QUARN_PHRASE_RULE(R"re((?i)^\W*()re", kBareAuthorLabel, R"re()\W*$)re");
}

const phraseRule& commentName() {
  QUARN_PHRASE_RULE("(?i)(", kCommentName, ")");
}
#undef QUARN_PHRASE_RULE

// Tied to the start but not to a word's end, so "Related stories" and "Relatedly" both match.
const lib::re::Regexp& relatedHeading() {
  static const auto re = lib::re::MustCompile(R"((?i)^\W*related)");
  return re;
}

// The first group holds a YouTube id of at least six characters and the second a Vimeo number; a
// match fills one of them. The end is not anchored, so parameters may follow. The scheme may be
// left out, but the two slashes may not.
const lib::re::Regexp& videoEmbed() {
  static const auto re = lib::re::MustCompile(
      R"(^(?:https?:)?//(?:www\.)?(?:(?:youtube\.com|youtube-nocookie\.com)/embed/([A-Za-z0-9_-]{6,})|player\.vimeo\.com/video/([0-9]+)))");
  return re;
}

// A match fills the groups of one branch only: "col-md-6" gives "md" in group 1 and "6" in group
// 2, "col-6" gives group 2 alone, "span4" gives group 3, and "medium-8" gives groups 4 and 5.
const lib::re::Regexp& gridClass() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^(?:col-(?:([a-z]+)-)?(\d{1,2})|span(\d{1,2})|(small|medium|large|xlarge|xxlarge)-(\d{1,2}))$)");
  return re;
}

// The repeated class also matches an empty text, so a caller that needs a symbol to be there has
// to test for emptiness itself.
const lib::re::Regexp& permalinkSymbols() {
  static const auto re =
      lib::re::MustCompile(R"(^[\s\x{00B6}#\x{00A7}\x{1F517}\x{2693}\x{FE0E}]*$)");
  return re;
}

// Searches the raw JSON text. The optional "[" admits a list of types, but only when "Product"
// stands first in it. The closing quote keeps longer type names that start with the same word out.
const lib::re::Regexp& productData() {
  static const auto re = lib::re::MustCompile(R"re("@type"\s*:\s*\[?\s*"Product")re");
  return re;
}

// What every match of priceText holds besides a digit: a currency's sign
// or code (each alternative ends or starts with one).
constexpr std::string_view kCurrencyMarks[] = {
    "$",   "\u20AC", "\u00A3", "\u00A5", "\u20B9", "USD", "EUR", "GBP", "CHF",     "CAD",
    "AUD", "NZD",    "SEK",    "NOK",    "DKK",    "PLN", "CZK", "kr",  "z\u0142", "K\u010D"};

// "$19.99" fits the first alternative, a sign followed by a digit. "19,99 €" fits the second,
// digits with single separators between them and then the sign. A currency added to the pattern
// has to be added to kCurrencyMarks as well, or the statement below that every match holds one of
// them stops being true.
const guardedPattern& priceText() {
  // Both alternatives hold a "\d", which is ASCII's ten digits alone, and
  // a mark of kCurrencyMarks.
  static const guardedPattern re(
      R"re((?:[$\x{20AC}\x{00A3}\x{00A5}\x{20B9}]|\b(?:USD|EUR|GBP|CHF|CAD|AUD|NZD|SEK|NOK|DKK|PLN|CZK)\s?))re"
      R"re(\d|\d(?:[.,\x{00A0} ]?\d)*\s?(?:[$\x{20AC}\x{00A3}\x{00A5}\x{20B9}]|(?:USD|EUR|GBP|CHF|kr)\b|z\x{0142}|K\x{010D}))re",
      "0123456789", kCurrencyMarks);
  return re;
}

// Hexadecimal digits in groups of 8, 4, 4, 4 and 12, in either case. Both ends are anchored, so
// only white space may surround the token.
const lib::re::Regexp& machineToken() {
  static const auto re = lib::re::MustCompile(
      R"re(^\s*[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\s*$)re");
  return re;
}

namespace {

// The lists, each entry with where it was seen.
constexpr seenWord kSrOnly[] = {
    {"sr-only", "readability-test-pages folha"},
    {"visually-hidden", "readability-test-pages ars-1"},
    {"visuallyhidden", "readability-test-pages medicalnewstoday"},
    {"screen-reader-text", "readability-test-pages ars-1"},
    {"screen-reader-only", "wcxb-dev 0140"},
};
// Used as a set, so a token has to equal an entry: "hide" is found, "hide-on-mobile" is not.
constexpr seenWord kHidden[] = {
    {"hidden", "readability-test-pages aktualne"},
    {"d-none", "wcxb-dev 0008"},
    {"is-hidden", "readability-test-pages folha"},
    {"js-hidden", "wcxb-dev 0172"},
    {"u-hidden", "readability-test-pages citylab-1"},
    {"hide", "readability-test-pages cnet-svg-classes"},
    {"invisible", "readability-test-pages ietf-1"},
};
constexpr seenWord kPanels[] = {
    {"tabpane", "news-gn1 b10653db-25ce-4a55-a482-cc51b8ac886f"},
    {"tabpanel", "news-gn1 b10653db-25ce-4a55-a482-cc51b8ac886f"},
    {"tabspanel", "readability-test-pages heise"},
    {"tabcontent", "readability-test-pages wikia"},
    {"accordionbody", "wcxb-dev 0021"},
    {"accordionpanel", "news-gn1 aecda268-3862-46dd-9097-7458a754a796"},
    {"accordioncontent", "wcxb-dev 0021"},
    {"faqanswer", "wcxb-dev 0055"},
    {"expandercontent", "wcxb-dev 0613"},
};
// Spelled without separators and looked up whole, so "leftcol" is found in the set but "left-col"
// is not.
constexpr seenWord kColumns[] = {
    {"leftcol", "readability-test-pages guardian-1"},
    {"rightcol", "readability-test-pages buzzfeed-1"},
    {"thirdcol", "readability-test-pages webmd-1"},
    {"leftcolumn", "readability-test-pages aktualne"},
    {"rightcolumn", "readability-test-pages aktualne"},
    {"thirdcolumn", "wcxb-dev 0212"},
    {"columnleft", "readability-test-pages blogger"},
    {"columnright", "readability-test-pages blogger"},
};
constexpr seenWord kTrades[] = {
    {"writer", "news-gn1 6ea06988-2007-446c-8df5-417e300f0129"},
    {"author", "wcxb-dev 0253"},
    {"editor", "readability-test-pages medium-1"},
    {"journalist", "wcxb-dev 0044"},
    {"reporter", "readability-test-pages breitbart"},
    {"contributor", "readability-test-pages wapo-1"},
    {"blogger", "made"},
    {"columnist", "news-gn1 c7eba89c-cd77-4dd6-8a90-c1caf6a390f8"},
    {"correspondent", "readability-test-pages wapo-1"},
    {"freelancer", "wcxb-dev 0706"},
    {"freelance", "readability-test-pages schema-org-context-object"},
    {"photographer", "wcxb-dev 0007"},
    {"copywriter", "wcxb-dev 0099"},
};
constexpr seenWord kBioVerbs[] = {
    {"is", "readability-test-pages ehow-1"},
    {"has", "wcxb-dev 0227"},
    {"was", "readability-test-pages royal-road"},
    {"covers", "readability-test-pages wapo-2"},
    {"writes", "wcxb-dev 2891"},
    {"joined", "traf-eval-dev edition.cnn.com-royal"},
    {"specializes", "wcxb-dev 4111"},
    {"serves", "made"},
    {"brings", "news-gn1 1c6b1aa1-e056-40cc-8fa2-e254042509b2"},
    {"holds", "made"},
    {"leads", "made"},
    {"lives", "wcxb-dev 0181"},
    {"works", "wcxb-dev 0231"},
    {"reports", "news-gn1 fbf01fe1-3317-49af-b820-1c0ea5e1acb7"},
};
constexpr seenWord kPresentation[] = {
    {"promo", "readability-test-pages aclu"},
    {"banner", "readability-test-pages aclu"},
    {"carousel", "readability-test-pages aktualne"},
    {"slide", "readability-test-pages article-author-tag"},
    {"swiper", "readability-test-pages aclu"},
    {"teaser", "readability-test-pages folha"},
    {"card", "readability-test-pages article-author-tag"},
    {"hero", "readability-test-pages article-author-tag"},
};
constexpr seenWord kNotPresenting[] = {
    {"cookie", "readability-test-pages bug-1255978"},
    {"cookies", "readability-test-pages firefox-nightly-blog"},
    {"consent", "readability-test-pages firefox-nightly-blog"},
    {"gdpr", "readability-test-pages medicalnewstoday"},
    {"privacy", "readability-test-pages cnn"},
    {"notice", "readability-test-pages article-author-tag"},
    {"alert", "readability-test-pages aclu"},
    {"announcement", "readability-test-pages royal-road"},
    {"app", "readability-test-pages aktualne"},
    {"smart", "readability-test-pages msn"},
    {"user", "readability-test-pages archive-of-our-own"},
    {"author", "readability-test-pages 001"},
    {"product", "readability-test-pages firefox-nightly-blog"},
    {"products", "wcxb-dev 0005"},
};
// The space at the end belongs to each entry: "dr " begins "dr smith" but not "drake".
constexpr seenWord kNameTitles[] = {
    {"mr ", "news-gn1 66bf2973-9821-4f0c-ac2b-df1a9fb07368"},
    {"mrs ", "wcxb-dev 0215"},
    {"ms ", "readability-test-pages breitbart"},
    {"dr ", "wcxb-dev 2020"},
    {"prof ", "news-gn1 59ba8431-36f4-4fc1-8790-47252406acd1"},
};
// A post's name holds one of these ("post-1101", "msg4175227"); the
// elements that show who wrote it or when.
constexpr seenWord kPostNames[] = {
    {"post", "readability-test-pages breitbart"},
    {"comment", "readability-test-pages 002"},
    {"reply", "readability-test-pages lifehacker-post-comment-load"},
    {"message", "wcxb-dev 0574"},
    {"msg", "wcxb-dev 0556"},
    {"answer", "news-gn1 3f642f89-a583-4296-9bba-a94da2700c41"},
};
// These are CSS selectors, not plain words. postSigns() joins them into one selector, so each
// entry has to be valid when placed between commas.
constexpr seenWord kPostSigns[] = {
    {"time", "readability-test-pages 001"},
    {"[datetime]", "readability-test-pages 001"},
    {"[itemprop=author]", "readability-test-pages 001"},
    {"[class*=author]", "readability-test-pages 001"},
    {"[class*=username]", "readability-test-pages aclu"},
    {"[class*=poster]", "readability-test-pages bug-1255978"},
    {"[rel=author]", "readability-test-pages 002"},
};
constexpr seenWord kPagination[] = {
    {"pagination", "readability-test-pages tumblr"},
    {"pager", "readability-test-pages aclu"},
    {"paging", "readability-test-pages 002"},
};
constexpr seenWord kRatings[] = {
    {"rating", "readability-test-pages archive-of-our-own"},
    {"ratings", "readability-test-pages bug-1255978"},
};
constexpr seenWord kConsentNames[] = {
    {"cookie", "readability-test-pages bug-1255978"},
    {"cookies", "readability-test-pages firefox-nightly-blog"},
    {"consent", "readability-test-pages firefox-nightly-blog"},
};
constexpr seenWord kConsentTerms[] = {
    {"privacy", "readability-test-pages aclu"},
    {"consent", "readability-test-pages ars-1"},
};

// Keeps the words and drops where they were seen. As this happens at compile time, the resulting
// arrays have static storage, and the span accessors below can return views of them that stay
// valid for the whole run.
template <size_t N>
constexpr std::array<std::string_view, N> wordsOf(const seenWord (&list)[N]) {
  std::array<std::string_view, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = list[i].word;
  return out;
}

// Copies the words into std::string keys, so the set can be asked with a std::string directly.
std::unordered_set<std::string> setOf(std::span<const seenWord> list) {
  std::unordered_set<std::string> set;
  for (const seenWord& w : list) set.insert(std::string(w.word));
  return set;
}

constexpr auto kPanelWords = wordsOf(kPanels);
constexpr auto kBioVerbWords = wordsOf(kBioVerbs);
constexpr auto kPresentationWords = wordsOf(kPresentation);
constexpr auto kNotPresentingWords = wordsOf(kNotPresenting);
constexpr auto kNameTitleWords = wordsOf(kNameTitles);
constexpr auto kPostNameWords = wordsOf(kPostNames);
constexpr auto kConsentNameWords = wordsOf(kConsentNames);
constexpr auto kConsentTermWords = wordsOf(kConsentTerms);

}  // namespace

std::span<const wordList> wordLists() {
  // Built once, on the first call, and not changed afterwards, so the returned span stays valid. A
  // new seenWord list has to be added here by hand to be included.
  static const std::vector<wordList> lists = [] {
    std::vector<wordList> out = {
        {"sr-only", kSrOnly},
        {"hidden", kHidden},
        {"panels", kPanels},
        {"columns", kColumns},
        {"trades", kTrades},
        {"bio-verbs", kBioVerbs},
        {"presentation", kPresentation},
        {"not-presenting", kNotPresenting},
        {"name-titles", kNameTitles},
        {"post-names", kPostNames},
        {"post-signs", kPostSigns},
        {"pagination", kPagination},
        {"ratings", kRatings},
        {"consent-names", kConsentNames},
        {"consent-terms", kConsentTerms},
    };
    // The lists from nameLists() come after those above, in their own order.
    for (const wordList& l : nameLists()) out.push_back(l);
    return out;
  }();
  return lists;
}

const std::unordered_set<std::string>& srOnlyTokens() {
  static const auto set = setOf(kSrOnly);
  return set;
}

const std::unordered_set<std::string>& hiddenTokens() {
  static const auto set = setOf(kHidden);
  return set;
}

const std::unordered_set<std::string>& protectedTags() {
  static const std::unordered_set<std::string> set = {
      "a",     "code", "em",      "strong", "b",  "i",  "cite", "abbr", "time",
      "label", "main", "article", "h1",     "h2", "h3", "h4",   "h5",   "h6"};
  return set;
}

std::span<const std::string_view> panelWords() {
  return kPanelWords;
}

const std::unordered_set<std::string>& columnTokens() {
  static const auto set = setOf(kColumns);
  return set;
}

const std::unordered_set<std::string>& paginationTokens() {
  static const auto set = setOf(kPagination);
  return set;
}

const std::unordered_set<std::string>& ratingTokens() {
  static const auto set = setOf(kRatings);
  return set;
}

const std::unordered_set<std::string>& tradeWords() {
  static const auto set = setOf(kTrades);
  return set;
}

std::span<const std::string_view> bioVerbs() {
  return kBioVerbWords;
}

std::span<const std::string_view> presentationWords() {
  return kPresentationWords;
}

std::span<const std::string_view> notPresentingWords() {
  return kNotPresentingWords;
}

std::span<const std::string_view> nameTitles() {
  return kNameTitleWords;
}

std::span<const std::string_view> postNameWords() {
  return kPostNameWords;
}

const lib::html::Selector& postSigns() {
  // Builds "time, [datetime], [itemprop=author]" and so on. The comma means "or" in CSS, so an
  // element matches when any one of the entries does. The separator is added only before the
  // second and later entries, because a leading comma would not be valid.
  static const lib::html::Selector sel = [] {
    std::string text;
    for (const seenWord& w : kPostSigns) {
      if (!text.empty()) text += ", ";
      text += w.word;
    }
    return lib::html::MustCompile(text);
  }();
  return sel;
}

std::span<const std::string_view> consentNames() {
  return kConsentNameWords;
}

std::span<const std::string_view> consentTerms() {
  return kConsentTermWords;
}

// Ranks breakpoints from narrow, 0, to wide, 5, and maps the names of different grid systems onto
// one scale: "tablet" and "sm" are both 1, "desktop" and "lg" both 3. The empty name, for a class
// with no breakpoint such as "col-6", ranks 0. Names are compared as given, in lower case.
int breakpointRank(const std::string& name) {
  static const std::unordered_map<std::string, int> ranks = {
      {"", 0},      {"xs", 0},     {"mob", 0},  {"mobile", 0},  {"phone", 0},
      {"small", 0}, {"sm", 1},     {"tab", 1},  {"tablet", 1},  {"medium", 1},
      {"md", 2},    {"lg", 3},     {"desk", 3}, {"desktop", 3}, {"large", 3},
      {"xl", 4},    {"xlarge", 4}, {"xxl", 5},  {"xxlarge", 5}};
  auto it = ranks.find(name);
  // An unlisted name gets 2, the same rank as "md". So does a listed name written in capitals.
  return it == ranks.end() ? 2 : it->second;
}

}  // namespace quarn::extract::semantic_detail
