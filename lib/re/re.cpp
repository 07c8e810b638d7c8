/*
 * Compiles patterns for RE2 and builds the find, split and replace operations out of single RE2
 * searches. ScanPattern first rewrites a pattern into two spellings and collects the group table;
 * Compile gives RE2 the nameless spelling and turns to the named one for error texts or when the
 * group counts disagree. The result is an Impl that copies of a Regexp share by pointer. Searches
 * that need offsets go through Finder, which turns RE2's pieces into byte offsets. AllMatches and
 * ReplaceAll step it through the text with their rules for empty matches, and Split cuts at the
 * offsets of FindAllStringIndex.
 */
#include "lib/re/re.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>

#include "lib/base/format.h"
#include "lib/base/utf8.h"

namespace quarn::lib::re {

// names holds num_subexp + 1 entries, so a group number indexes it directly. re is normally
// compiled without group names, so a name has to be looked up here and not through RE2.
struct Regexp::Impl {
  std::string expr;
  std::unique_ptr<RE2> re;
  int num_subexp = 0;
  std::vector<std::string> names;  // index 0 is the whole match
};

namespace {

using base::NewError;

// Gives the fixed text for an RE2 error code, or nullptr for a code that has none; CompileError
// then falls back to RE2's own message. The tests compare these texts literally.
const char* CodeText(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return nullptr;
  }
}

Error SyntaxError(std::string_view code, std::string_view expr) {
  std::string msg = "error parsing regexp: ";
  msg += code;
  msg += ": `";
  msg += expr;
  msg += "`";
  return NewError(std::move(msg));
}

// re must have failed to compile. translated says that ScanPattern respelled some "(?<" as "(?P<",
// which has to be undone in the piece of pattern being quoted.
Error CompileError(const RE2& re, bool translated) {
  const char* code = CodeText(re.error_code());
  if (!code) return NewError("error parsing regexp: " + re.error());
  std::string arg = re.error_arg();
  // Nothing is quoted for a lone trailing backslash: the message ends in an empty pair of
  // backquotes.
  if (re.error_code() == RE2::ErrorTrailingBackslash) arg.clear();
  if (re.error_code() == RE2::ErrorBadUTF8) {
    // The rest of the pattern from the first byte that is not UTF-8.
    std::string_view p = re.pattern();
    for (size_t i = 0; i < p.size();) {
      auto d = base::DecodeRune(p, i);
      // A width of 1 marks a byte that failed to decode, while the error rune properly encoded in
      // the pattern is wider and is stepped over. For the bytes a, b, 0xff, c, d the loop stops at
      // i = 2 and quotes from there.
      if (d.rune == base::kRuneError && d.size == 1) {
        arg = std::string(p.substr(i));
        break;
      }
      i += d.size;
    }
  }
  if (translated) {
    // Show the group syntax as the user wrote it.
    for (size_t i = arg.find("(?P<"); i != std::string::npos; i = arg.find("(?P<", i + 3)) {
      // Dropping the P turns "(?P<n>a" into "(?<n>a"; the search then resumes at i + 3, just past
      // the shortened "(?<".
      arg.erase(i + 2, 1);
    }
  }
  return SyntaxError(code, arg);
}

// ASCII only. ScanPattern does not count a named group whose name holds any other byte.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What the pre-compile scan of a pattern finds.
struct Scan {
  std::string with_names;     // "(?<name>" spelled "(?P<name>" for RE2
  std::string without_names;  // named groups turned into plain groups
  bool translated = false;    // some "(?<name>" was rewritten
  bool bad_escape_c = false;  // "\C" appears outside \Q...\E
  // Raised together with each later push to names, so names.size() stays groups + 1.
  int groups = 0;
  std::vector<std::string> names;  // index 0 is the whole match
};

// Walks the pattern once, tracking escapes, \Q...\E and character classes,
// to number the capturing groups and collect their names. RE2 refuses
// duplicate group names, which our dialect allows, so RE2 is given the
// pattern without names and the names are kept here.
Scan ScanPattern(std::string_view p) {
  Scan s;
  s.names.push_back("");
  const size_t n = p.size();
  size_t i = 0;
  // Appends the same bytes to both spellings; they come to differ only at a validly named group.
  auto copy = [&](size_t from, size_t to) {
    s.with_names.append(p.substr(from, to - from));
    s.without_names.append(p.substr(from, to - from));
  };
  while (i < n) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 < n && p[i + 1] == 'Q') {
        // Parentheses between \Q and \E are literal text, so the stretch is copied without being
        // looked at. Without a \E it runs to the end of the pattern.
        size_t end = p.find("\\E", i + 2);
        size_t stop = end == std::string_view::npos ? n : end + 2;
        copy(i, stop);
        i = stop;
        continue;
      }
      if (i + 1 < n && p[i + 1] == 'C') s.bad_escape_c = true;
      // Taking the next byte along keeps "\(" from being counted as a group and "\[" from opening
      // a class. The min covers a pattern that ends in a single backslash.
      size_t stop = std::min(n, i + 2);
      copy(i, stop);
      i = stop;
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      if (j < n && p[j] == '^') ++j;
      if (j < n && p[j] == ']') ++j;  // a leading ']' is literal
      while (j < n && p[j] != ']') {
        if (p[j] == '\\') {
          if (j + 1 < n && p[j + 1] == 'C') s.bad_escape_c = true;
          j += 2;
        } else if (p[j] == '[' && j + 1 < n && p[j + 1] == ':') {
          // The ']' in "[:alpha:]" must not end the class, so j jumps past the ":]". If there is
          // none, the '[' is an ordinary member.
          size_t end = p.find(":]", j + 2);
          j = end == std::string_view::npos ? j + 1 : end + 2;
        } else {
          ++j;
        }
      }
      // In an unclosed class j ends at n, or at n + 1 after a final backslash. The min keeps the
      // copy in range, and the error is left to RE2.
      size_t stop = std::min(n, j + 1);
      copy(i, stop);
      i = stop;
      continue;
    }
    if (c == '(') {
      if (i + 1 < n && p[i + 1] == '?') {
        size_t name_at = 0;
        bool go_form = false;
        if (p.substr(i, 4) == "(?P<") {
          name_at = i + 4;
        } else if (p.substr(i, 3) == "(?<") {
          name_at = i + 3;
          go_form = true;
        }
        if (name_at != 0) {
          size_t close = p.find('>', name_at);
          std::string_view name = close == std::string_view::npos
                                      ? std::string_view{}
                                      : p.substr(name_at, close - name_at);
          // An empty name and one without a closing '>' both arrive here as an empty view and are
          // invalid.
          bool valid = !name.empty();
          for (char ch : name) valid = valid && IsNameByte(ch);
          if (valid) {
            ++s.groups;
            s.names.emplace_back(name);
            s.with_names += "(?P<";
            s.with_names += name;
            s.with_names += ">";
            s.without_names += "(";
            s.translated = s.translated || go_form;
            i = close + 1;
            continue;
          }
          // The spelling is changed but the group is not counted, so the verdict is RE2's: either
          // it refuses the name, or its group count differs from groups and Compile takes RE2's
          // table.
          if (go_form) {
            s.with_names += "(?P<";
            s.without_names += "(?P<";
            s.translated = true;
            i += 3;
            continue;
          }
        }
        // Forms such as "(?:" and "(?i)" do not capture, so groups stays as it is. A "(?P<" with
        // an invalid name also passes through here unchanged, for RE2 to judge.
        copy(i, i + 2);
        i += 2;
        continue;
      }
      // A plain "(" captures; the empty name pushed with it keeps later names at their group's
      // index.
      ++s.groups;
      s.names.emplace_back();
      copy(i, i + 1);
      ++i;
      continue;
    }
    copy(i, i + 1);
    ++i;
  }
  return s;
}

// RE2 logs failed compiles by default; that is turned off because Compile returns the error to its
// caller.
RE2::Options Options() {
  RE2::Options o;
  o.set_log_errors(false);
  o.set_encoding(RE2::Options::EncodingUTF8);
  return o;
}

// Runs repeated searches over one text with one reused piece buffer. It holds a reference and a
// view, so the RE2 object and the text must outlive it.
struct Finder {
  const RE2& re;
  std::string_view text;
  int ngroups;  // pieces to ask for: 1 + captures, or 1
  std::vector<re2::StringPiece> pieces;

  // A view with null data is swapped for an empty literal. Find recognizes an unmatched group by
  // its null piece, and in a null text an empty match would look the same.
  Finder(const RE2& r, std::string_view s, int n)
      : re(r), text(s.data() ? s : std::string_view("", 0)), ngroups(n), pieces(n) {}

  // Runs one unanchored search from pos; fills idx with the offsets.
  bool Find(size_t pos, Index& idx) {
    re2::StringPiece sp(text.data(), text.size());
    // Match gets the whole text and a start position, not a cut-off tail, so '^' and "\b" still
    // see what precedes pos and offsets count from the start of the text.
    if (!re.Match(sp, pos, text.size(), RE2::UNANCHORED, pieces.data(), ngroups)) return false;
    // Callers reuse idx between searches; without this reset a group skipped below would keep the
    // offsets of an earlier match.
    idx.assign(2 * ngroups, -1);
    for (int g = 0; g < ngroups; ++g) {
      if (pieces[g].data() == nullptr) continue;
      idx[2 * g] = pieces[g].data() - text.data();
      idx[2 * g + 1] = idx[2 * g] + static_cast<std::ptrdiff_t>(pieces[g].size());
    }
    return true;
  }
};

// The number of bytes to step past the rune at pos, or 0 at the end of the text. Both loops below
// have to handle that 0 themselves, or they would not advance.
size_t RuneWidth(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  return base::DecodeRune(s, pos).size;
}

}  // namespace

Result<Regexp> Compile(std::string_view pattern) {
  return Regexp::Compile(pattern);
}

Result<Regexp> Regexp::Compile(std::string_view pattern) {
  Scan scan = ScanPattern(pattern);
  if (scan.bad_escape_c) return Fail(SyntaxError("invalid escape sequence", "\\C"));
  auto impl = std::make_shared<Regexp::Impl>();
  impl->expr = std::string(pattern);
  // The nameless spelling lets several groups share a name. Group numbers are the same in both
  // spellings, so the names from the scan still fit.
  impl->re = std::make_unique<RE2>(scan.without_names, Options());
  if (!impl->re->ok() || impl->re->NumberOfCapturingGroups() != scan.groups) {
    // Error texts (and, should the scan ever disagree with RE2, the group
    // table) come from the pattern as written.
    auto named = std::make_unique<RE2>(scan.with_names, Options());
    if (!named->ok()) {
      return Fail(CompileError(*named, scan.translated));
    }
    if (!impl->re->ok()) return Fail(CompileError(*impl->re, false));
    impl->re = std::move(named);
    scan.groups = impl->re->NumberOfCapturingGroups();
    // RE2 lists only the named groups, so the table is first filled with empty names for the whole
    // match and the unnamed groups.
    scan.names.assign(scan.groups + 1, "");
    for (const auto& [index, name] : impl->re->CapturingGroupNames()) scan.names[index] = name;
  }
  impl->num_subexp = scan.groups;
  impl->names = std::move(scan.names);
  return Regexp(std::move(impl));
}

Regexp MustCompile(std::string_view pattern) {
  auto re = Compile(pattern);
  if (!re) {
    std::fprintf(stderr, "regexp: Compile(%s): %s\n", base::Quote(pattern).c_str(),
                 re.error().Message().c_str());
    std::abort();
  }
  return *std::move(re);
}

// MustCompile aborts on a bad pattern, so re_ holds a value once call_once returns. The reference
// stays valid as long as this LazyRegexp lives.
const Regexp& LazyRegexp::Get() const {
  std::call_once(once_, [this] { re_.emplace(MustCompile(pattern_)); });
  return *re_;
}

// Compiles the pattern on each call; for repeated matching, keep a Regexp instead.
Result<bool> MatchString(std::string_view pattern, std::string_view s) {
  auto re = Compile(pattern);
  if (!re) return Fail(re.error());
  return re->MatchString(s);
}

// Working byte by byte is enough for UTF-8: the special characters are ASCII, and no byte of a
// multi-byte rune is.
std::string QuoteMeta(std::string_view s) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  out.reserve(s.size() * 2);
  for (char c : s) {
    if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

const std::string& Regexp::String() const {
  return impl_->expr;
}

int Regexp::NumSubexp() const {
  return impl_->num_subexp;
}

const std::vector<std::string>& Regexp::SubexpNames() const {
  return impl_->names;
}

int Regexp::SubexpIndex(std::string_view name) const {
  // Unnamed groups and the whole match are stored as "", so an empty name would otherwise find one
  // of them.
  if (name.empty()) return -1;
  for (size_t i = 1; i < impl_->names.size(); ++i) {
    if (impl_->names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Asks RE2 for no pieces, so it only has to decide whether a match exists, not where it lies. The
// Finder serves here just for its non-null text.
bool Regexp::MatchString(std::string_view s) const {
  Finder f(*impl_->re, s, 0);
  re2::StringPiece sp(f.text.data(), f.text.size());
  return impl_->re->Match(sp, 0, sp.size(), RE2::UNANCHORED, nullptr, 0);
}

std::string Regexp::FindString(std::string_view s) const {
  Index idx = FindStringIndex(s);
  if (idx.empty()) return "";
  return std::string(s.substr(idx[0], idx[1] - idx[0]));
}

Index Regexp::FindStringIndex(std::string_view s) const {
  Finder f(*impl_->re, s, 1);
  Index idx;
  if (!f.Find(0, idx)) return {};
  return idx;
}

namespace {
// idx must come from a search of this same s, since its offsets are used to cut the pieces.
Submatch ToSubmatch(std::string_view s, const Index& idx) {
  Submatch out;
  out.reserve(idx.size() / 2);
  for (size_t g = 0; g + 1 < idx.size(); g += 2) {
    if (idx[g] < 0) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(std::string(s.substr(idx[g], idx[g + 1] - idx[g])));
    }
  }
  return out;
}
}  // namespace

Submatch Regexp::FindStringSubmatch(std::string_view s) const {
  Index idx = FindStringSubmatchIndex(s);
  if (idx.empty()) return {};
  return ToSubmatch(s, idx);
}

Index Regexp::FindStringSubmatchIndex(std::string_view s) const {
  // One piece for the whole match and one for each group: two groups give six offsets.
  Finder f(*impl_->re, s, 1 + impl_->num_subexp);
  Index idx;
  if (!f.Find(0, idx)) return {};
  return idx;
}

namespace {
// The loop over successive matches: after an empty match the search moves
// on by one rune, and an empty match right where the previous match ended
// is dropped.
template <class Deliver>
void AllMatches(const RE2& re, std::string_view s, int n, int ngroups, Deliver&& deliver) {
  Finder f(re, s, ngroups);
  const size_t end = f.text.size();
  // With n < 0 the limit is one match per position, the end included, so it cuts nothing off: "x*"
  // on "abc" reaches 3 + 1 = 4. With n == 0 no search is run.
  long limit = n < 0 ? static_cast<long>(end) + 1 : n;
  long count = 0;
  std::ptrdiff_t prev_end = -1;
  size_t pos = 0;
  Index idx;
  while (count < limit && pos <= end) {
    if (!f.Find(pos, idx)) break;
    bool accept = true;
    // A match that ends at pos is empty, since it cannot start before pos. For "a*" on "baaac" the
    // matches are [0,0) and [1,4); the empty one at 4 equals prev_end and is dropped, and [5,5) is
    // kept.
    if (idx[1] == static_cast<std::ptrdiff_t>(pos)) {
      if (idx[0] == prev_end) accept = false;
      size_t width = RuneWidth(f.text, pos);
      // At the end of the text the width is 0, so pos is set past end to stop the loop.
      pos = width > 0 ? pos + width : end + 1;
    } else {
      pos = static_cast<size_t>(idx[1]);
    }
    prev_end = idx[1];
    if (accept) {
      // idx is overwritten by the next Find, so deliver must copy what it wants to keep.
      deliver(idx);
      ++count;
    }
  }
}
}  // namespace

std::vector<std::string> Regexp::FindAllString(std::string_view s, int n) const {
  std::vector<std::string> out;
  AllMatches(*impl_->re, s, n, 1,
             [&](const Index& m) { out.emplace_back(s.substr(m[0], m[1] - m[0])); });
  return out;
}

std::vector<Index> Regexp::FindAllStringIndex(std::string_view s, int n) const {
  std::vector<Index> out;
  AllMatches(*impl_->re, s, n, 1, [&](const Index& m) { out.push_back(m); });
  return out;
}

std::vector<Submatch> Regexp::FindAllStringSubmatch(std::string_view s, int n) const {
  std::vector<Submatch> out;
  AllMatches(*impl_->re, s, n, 1 + impl_->num_subexp,
             [&](const Index& m) { out.push_back(ToSubmatch(s, m)); });
  return out;
}

std::vector<Index> Regexp::FindAllStringSubmatchIndex(std::string_view s, int n) const {
  std::vector<Index> out;
  AllMatches(*impl_->re, s, n, 1 + impl_->num_subexp, [&](const Index& m) { out.push_back(m); });
  return out;
}

namespace {
// The replace-all loop. The replacement is skipped for an empty match
// right after the previous match, so patterns that match both empty and
// non-empty text do not replace twice.
template <class Repl>
std::string ReplaceAll(const RE2& re, std::string_view src, int ngroups, Repl&& repl) {
  Finder f(re, src, ngroups);
  const std::string_view text = f.text;
  std::string buf;
  size_t last_end = 0;
  size_t search = 0;
  Index a;
  while (search <= text.size()) {
    if (!f.Find(search, a)) break;
    const auto start = static_cast<size_t>(a[0]);
    const auto stop = static_cast<size_t>(a[1]);
    buf.append(text.substr(last_end, start - last_end));
    // For "a*" and "-" on "baaac", the empty match at 4 has stop == last_end and adds nothing,
    // giving "-b-c-". The start == 0 test lets an empty match at the very beginning through, where
    // last_end is also 0.
    if (stop > last_end || start == 0) repl(buf, a);
    last_end = stop;
    size_t width = RuneWidth(text, search);
    // Moves on by at least one rune, so an empty match cannot be found at the same place forever.
    // The second branch is for the end of the text, where width is 0.
    if (search + width > stop) {
      search += width;
    } else if (search + 1 > stop) {
      ++search;
    } else {
      search = stop;
    }
  }
  buf.append(text.substr(last_end));
  return buf;
}

bool IsNameRune(char32_t r) {
  // ASCII answered here (its letters and digits are exactly ICU's), so that
  // a template of ASCII names never reaches ICU's property tables.
  if (r < 0x80)
    return r == '_' || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  return u_isalpha(r) || u_isdigit(r);
}

// num is the group number when name is a plain decimal number, else -1; rest is the template after
// the name and its closing brace. Both views point into the template.
struct Extracted {
  std::string_view name;
  long num = -1;
  std::string_view rest;
};

// Reads "name" or "{name}" after a '$'.
std::optional<Extracted> ExtractName(std::string_view str) {
  if (str.empty()) return std::nullopt;
  bool brace = false;
  if (str[0] == '{') {
    brace = true;
    str.remove_prefix(1);
  }
  size_t i = 0;
  while (i < str.size()) {
    auto d = base::DecodeRune(str, i);
    if (!IsNameRune(d.rune)) break;
    i += d.size;
  }
  if (i == 0) return std::nullopt;
  Extracted e;
  e.name = str.substr(0, i);
  if (brace) {
    // "${oops" is refused as a whole; Expand then copies it as text, since its own view has moved
    // past the '$' only.
    if (i >= str.size() || str[i] != '}') return std::nullopt;
    ++i;
  }
  long num = 0;
  for (char c : e.name) {
    // The check comes before the multiplication, so num stays below 1000000000 and cannot overflow
    // a 32-bit long. A number of ten or more digits is treated as a name.
    if (c < '0' || c > '9' || num >= 100000000) {
      num = -1;
      break;
    }
    num = num * 10 + (c - '0');
  }
  if (e.name[0] == '0' && e.name.size() > 1) num = -1;  // "01" is a name
  e.num = num;
  e.rest = str.substr(i);
  return e;
}
}  // namespace

void Regexp::Expand(std::string& dst, std::string_view tmpl, std::string_view src,
                    const Index& match) const {
  // Appends group i and returns true if it took part in the match. A number past the end of match
  // adds nothing, so "$3" with two groups expands to "".
  auto group = [&](size_t i) {
    if (2 * i + 1 < match.size() && match[2 * i] >= 0) {
      dst.append(src.substr(match[2 * i], match[2 * i + 1] - match[2 * i]));
      return true;
    }
    return false;
  };
  while (!tmpl.empty()) {
    size_t dollar = tmpl.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(tmpl.substr(0, dollar));
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      dst.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    auto e = ExtractName(tmpl);
    if (!e) {
      dst.push_back('$');  // malformed: the '$' is plain text
      continue;
    }
    tmpl = e->rest;
    if (e->num >= 0) {
      group(static_cast<size_t>(e->num));
    } else {
      const auto& names = impl_->names;
      for (size_t i = 0; i < names.size(); ++i) {
        // Groups may share a name, so the search goes on until one that took part: in
        // "(?P<x>hi)|(?P<x>bye)" matched on "bye", "$x" skips group 1 and gives group 2.
        if (names[i] == e->name && group(i)) break;
      }
    }
  }
  dst.append(tmpl);
}

std::string Regexp::ReplaceAllString(std::string_view src, std::string_view repl) const {
  // Without a '$' the template cannot refer to a group, so only the whole match is asked for.
  const int ngroups = repl.find('$') != std::string_view::npos ? 1 + impl_->num_subexp : 1;
  return ReplaceAll(*impl_->re, src, ngroups,
                    [&](std::string& buf, const Index& m) { Expand(buf, repl, src, m); });
}

std::string Regexp::ReplaceAllLiteralString(std::string_view src, std::string_view repl) const {
  return ReplaceAll(*impl_->re, src, 1, [&](std::string& buf, const Index&) { buf.append(repl); });
}

std::string Regexp::ReplaceAllStringFunc(
    std::string_view src, const std::function<std::string(std::string_view)>& fn) const {
  return ReplaceAll(*impl_->re, src, 1, [&](std::string& buf, const Index& m) {
    buf += fn(src.substr(m[0], m[1] - m[0]));
  });
}

std::vector<std::string> Regexp::Split(std::string_view s, int n) const {
  if (n == 0) return {};
  // Empty text gives one empty piece whether or not the pattern matches it; only the empty pattern
  // goes on to the loop, which yields no pieces.
  if (!impl_->expr.empty() && s.empty()) return {""};
  std::vector<Index> matches = FindAllStringIndex(s, n);
  std::vector<std::string> out;
  size_t beg = 0, end = 0;
  for (const auto& m : matches) {
    // Stops one short of n so that the rest of the text becomes the last piece; with n == 1 that
    // is the whole of s.
    if (n > 0 && out.size() == static_cast<size_t>(n - 1)) break;
    end = static_cast<size_t>(m[0]);
    // An empty match at the very start would cut off an empty first piece, so it is passed over:
    // "" on "abc" gives "a", "b", "c".
    if (m[1] != 0) out.emplace_back(s.substr(beg, end - beg));
    beg = static_cast<size_t>(m[1]);
  }
  // end is where the last used match starts. If that is the end of the text, the match was empty
  // and nothing follows it; a ':' as the last byte starts earlier and still yields a final "".
  if (end != s.size()) out.emplace_back(s.substr(beg));
  return out;
}

}  // namespace quarn::lib::re
