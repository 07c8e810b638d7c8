/*
 * Compiles CSS selector text and matches the result against a tree of nodes, testing the rightmost
 * compound first and then following combinators leftwards. Parser turns the text into Complex
 * values, Impl::Prepare derives quick rejections from them, and Matcher answers combinators and
 * pseudo-classes with memos that belong to a single run. MatchAll and MatchFirst first ask the
 * document's census whether the list can be dismissed outright, then walk the nodes below the
 * root. The memos are keyed by node address and compound id, so a Matcher must serve one compiled
 * selector and must not outlive a change to the tree.
 */
#include "lib/html/selector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "lib/base/format.h"
#include "lib/base/utf8.h"
#include "lib/html/census.h"

namespace quarn::lib::html {
namespace {

// Bounds the length of one selector, and with it the recursion of Matcher::Prefix, which goes one
// level deeper for each '>' or '+' it follows.
constexpr size_t kMaxCompounds = 128;

// SimpleRefused writes the numeric value into its census key as a digit, so the values must stay
// distinct.
enum class Op { Exists, Equals, Includes, Dash, Prefix, Suffix, Substring };

enum class Pseudo {
  FirstChild,
  LastChild,
  OnlyChild,
  FirstOfType,
  LastOfType,
  OnlyOfType,
  NthChild,
  NthLastChild,
  NthOfType,
  NthLastOfType,
  Empty,
  Root,
  Checked,
  Disabled,
  Enabled,
  Contains,
  Not,
  // Also stands for :where, :matches and :any, which the parser treats alike.
  Is,
  Has,
};

// Declared ahead because Simple holds Complex values and Complex holds Simples through Compound; a
// std::vector member may name a type that is still incomplete.
struct Complex;

// One test on an element, as a tagged record: kind decides which fields mean something. value, op
// and icase belong to Attr; pseudo, a, b and args belong to PseudoClass; Anchor uses none of them.
struct Simple {
  enum Kind { Type, Id, Class, Attr, PseudoClass, Anchor } kind = Type;
  std::string name;  // type, id, class, attribute name, :contains text
  // The attribute value with its escapes decoded and its case kept; folding happens at comparison
  // time if icase is set.
  std::string value;
  Op op = Op::Exists;
  // Set by a trailing "i" flag. An "s" flag leaves it false, the same as no flag.
  bool icase = false;
  Pseudo pseudo = Pseudo::Empty;
  long a = 0, b = 0;          // An+B
  std::vector<Complex> args;  // :not/:is/:where/:has, nth-child's "of S"
};

// A run of tests that one element must pass together. An empty simples means "*" and accepts each
// element it is tried on.
struct Compound {
  char comb = 0;  // combinator to the previous compound: ' ', '>', '+', '~'
  int id = 0;     // unique within the selector, for memoisation
  std::vector<Simple> simples;
};

// Compounds in written order, so the subject is parts.back(). "a > b c" becomes a (comb 0), b
// (comb '>') and c (comb ' ').
struct Complex {
  std::vector<Compound> parts;
  // The subject's type name ("" for none): most elements are refused on it
  // before the compound is read.
  std::string subject_type;
};

Simple MakeSimple(Simple::Kind kind, std::string name = {}) {
  Simple s;
  s.kind = kind;
  s.name = std::move(name);
  return s;
}

// The whitespace of CSS. std::isspace would add the vertical tab and depend on the locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Folds ASCII letters alone, so the bytes of a multi-byte UTF-8 character pass through unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
// Comparing lengths first is sound because ASCII folding never changes a string's length.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}
std::string LowerString(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

// Takes unsigned char so that bytes from 0x80 up compare correctly where char is signed. They all
// count as name characters, which keeps UTF-8 sequences whole inside identifiers.
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c >= 0x80;
}

// NUL, surrogates and values past U+10FFFF become U+FFFD.
void AppendRune(std::string& out, unsigned long cp) {
  base::AppendRune(out, cp == 0 || cp > base::kMaxRune ? base::kRuneError : char32_t(cp));
}

// Recursive descent over a borrowed view: the text must outlive the parser. i_ is the next unread
// byte, and a failure travels up as an error value that ends the whole parse.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Reads selectors separated by commas. With close 0 the text must be used up; with ')' the
  // method stops on that byte and leaves it for Nested to step over. An empty list or a trailing
  // comma fails, because ParseComplex is called again and finds no compound.
  Result<std::vector<Complex>> ParseList(bool relative, char close) {
    std::vector<Complex> list;
    while (true) {
      SkipSpace();
      auto c = ParseComplex(relative);
      if (!c) return Fail(c.error());
      list.push_back(std::move(*c));
      SkipSpace();
      if (AtEnd()) {
        if (close) return Err("missing )");
        return list;
      }
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      // ParseComplex stops at ')' at the top level too; there close is 0, so a stray one falls
      // through to the error.
      if (close && s_[i_] == close) return list;
      return Err(Sprintf("unexpected %q", std::string(1, s_[i_])));
    }
  }

  bool AtEnd() const { return i_ >= s_.size(); }
  // Counts across nested lists as well, which is what makes ids unique in the whole selector. A
  // compound gets its id after its arguments are parsed: in "a:not(b) c", b is 0, a is 1 and c is
  // 2.
  int next_id = 0;

 private:
  // Reports the current i_, so a method that wants to point at an earlier place moves i_ back
  // before calling this.
  Error MakeErr(std::string what) const {
    return lib::base::NewError(Sprintf("selector: %s at offset %d", what, int(i_)));
  }
  std::unexpected<Error> Err(std::string what) const { return Fail(MakeErr(std::move(what))); }

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  // Looks ahead without moving. "-x", "--" and a backslash start an identifier; "-" alone, "-1"
  // and "1x" do not.
  bool StartsIdent() const {
    size_t j = i_;
    if (j < s_.size() && s_[j] == '-') ++j;
    if (j >= s_.size()) return false;
    unsigned char c = s_[j];
    if (c == '\\') return true;
    if (c == '-' && j == i_ + 1) return true;
    return IsNameChar(c) && !(c >= '0' && c <= '9');
  }

  // Decodes an escape after the backslash at i_.
  void Escape(std::string& out) {
    ++i_;  // the backslash
    // A backslash that ends the text stands for U+FFFD, and nothing more is read.
    if (AtEnd()) {
      AppendRune(out, 0xFFFD);
      return;
    }
    size_t n = 0;
    unsigned long cp = 0;
    // At most six digits are taken, so cp stays within 0xFFFFFF and cannot overflow.
    while (n < 6 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
      char c = s_[i_++];
      cp = cp * 16 + (c <= '9' ? c - '0' : Lower(c) - 'a' + 10);
      ++n;
    }
    if (n > 0) {
      // One whitespace byte after hex digits only ends the escape and is swallowed. That lets a
      // digit follow: "\31 23" decodes to "123".
      if (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
      AppendRune(out, cp);
      return;
    }
    // A byte that is not a hex digit stands for itself. For a multi-byte character this copies the
    // lead byte, and the caller's loop then copies the rest as ordinary bytes.
    out += s_[i_++];
  }

  // Decodes escapes but keeps the case; callers lower the names that are compared without regard
  // to case.
  Result<std::string> Ident() {
    if (!StartsIdent()) return Err("expected identifier");
    std::string out;
    while (i_ < s_.size()) {
      unsigned char c = s_[i_];
      if (c == '\\') {
        Escape(out);
      } else if (IsNameChar(c)) {
        out += char(c);
        ++i_;
      } else {
        break;
      }
    }
    return out;
  }

  // Expects i_ on the opening quote, which is also the one that must close the string; the other
  // kind of quote is plain content.
  Result<std::string> String() {
    char q = s_[i_++];
    std::string out;
    while (true) {
      if (AtEnd()) return Err("unterminated string");
      char c = s_[i_];
      if (c == q) {
        ++i_;
        return out;
      }
      if (c == '\n') return Err("newline in string");
      if (c == '\\') {
        // A backslash before a newline continues the string on the next line and adds nothing to
        // it. This must be tested before Escape, which would copy the newline.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
          i_ += 2;
          continue;
        }
        Escape(out);
        continue;
      }
      out += c;
      ++i_;
    }
  }

  // Parses one selector up to a comma, a ')' or the end of the text. A relative one, as in :has(>
  // p), gets an extra first compound that matches only the anchor element, so "> p" is stored as
  // anchor and p joined by '>', and matching needs no special case.
  Result<Complex> ParseComplex(bool relative) {
    Complex cx;
    char comb = 0;
    if (relative) {
      SkipSpace();
      // Without a leading combinator a relative selector means "somewhere below the anchor".
      comb = ' ';
      if (!AtEnd() && (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~')) {
        comb = s_[i_++];
        SkipSpace();
      }
      Compound anchor;
      anchor.id = next_id++;
      anchor.simples.push_back(MakeSimple(Simple::Anchor));
      cx.parts.push_back(std::move(anchor));
    }
    while (true) {
      auto cp = ParseCompound();
      if (!cp) return Fail(cp.error());
      // The first compound has nothing to its left. In a relative selector the anchor is already
      // there, so the first written compound receives the leading combinator.
      cp->comb = cx.parts.empty() ? 0 : comb;
      cp->id = next_id++;
      cx.parts.push_back(std::move(*cp));
      // The anchor of a relative selector counts towards the limit too.
      if (cx.parts.size() > kMaxCompounds) return Err("selector too long");
      // Combinator?
      size_t before = i_;
      // Whitespace is a combinator only if no other one follows, so it is skipped first and judged
      // afterwards: "a > b" yields '>' alone, while "a b" reaches the i_ > before test and yields
      // ' '.
      SkipSpace();
      if (AtEnd() || s_[i_] == ',' || s_[i_] == ')') {
        const auto& subject = cx.parts.back().simples;
        // ParseCompound puts a type name first if there is one, so looking at the front is enough.
        // For "*" or ".x" subject_type stays empty.
        if (!subject.empty() && subject.front().kind == Simple::Type)
          cx.subject_type = subject.front().name;
        return cx;
      }
      if (s_[i_] == '>' || s_[i_] == '+' || s_[i_] == '~') {
        comb = s_[i_++];
        SkipSpace();
      } else if (i_ > before) {
        comb = ' ';
      } else {
        // Reached when a byte touches the compound without a space and cannot extend it, as in
        // "a*".
        return Err(Sprintf("unexpected %q", std::string(1, s_[i_])));
      }
    }
  }

  // A type name or "*" may stand only at the front. "*" adds no simple selector, since it
  // restricts nothing.
  Result<Compound> ParseCompound() {
    Compound c;
    if (AtEnd()) return Err("expected selector");
    if (s_[i_] == '*') {
      ++i_;
      if (!AtEnd() && s_[i_] == '|') return Err("namespaces are not supported");
    } else if (StartsIdent()) {
      auto id = Ident();
      if (!id) return Fail(id.error());
      c.simples.push_back(MakeSimple(Simple::Type, LowerString(*id)));
    }
    while (!AtEnd()) {
      char ch = s_[i_];
      if (ch == '#') {
        ++i_;
        std::string out;
        // An id may start with a digit, so "#1a" is accepted here, whereas a class goes through
        // Ident and ".1a" is refused.
        while (i_ < s_.size() && (IsNameChar(s_[i_]) || s_[i_] == '\\')) {
          if (s_[i_] == '\\')
            Escape(out);
          else
            out += s_[i_++];
        }
        if (out.empty()) return Err("expected id");
        c.simples.push_back(MakeSimple(Simple::Id, out));
      } else if (ch == '.') {
        ++i_;
        auto id = Ident();
        if (!id) return Fail(id.error());
        c.simples.push_back(MakeSimple(Simple::Class, *id));
      } else if (ch == '[') {
        auto a = Attribute();
        if (!a) return Fail(a.error());
        c.simples.push_back(std::move(*a));
      } else if (ch == ':') {
        auto p = PseudoClass();
        if (!p) return Fail(p.error());
        c.simples.push_back(std::move(*p));
      } else {
        break;
      }
    }
    // An empty compound is valid only if a "*" has just been read. The i_ == 0 test comes first so
    // that s_[i_ - 1] is never read before the start.
    if (c.simples.empty() && (i_ == 0 || s_[i_ - 1] != '*')) {
      if (AtEnd()) return Err("expected selector");
      return Err(Sprintf("unexpected %q", std::string(1, s_[i_])));
    }
    return c;
  }

  // Expects i_ on the '['. The name is lowered and the value is not. An unquoted value must be an
  // identifier, so [a="1"] parses and [a=1] fails.
  Result<Simple> Attribute() {
    ++i_;  // [
    SkipSpace();
    auto name = Ident();
    if (!name) return Fail(name.error());
    Simple s = MakeSimple(Simple::Attr, LowerString(*name));
    SkipSpace();
    if (AtEnd()) return Err("missing ]");
    if (s_[i_] == ']') {
      ++i_;
      return s;
    }
    char c = s_[i_];
    if (c == '=') {
      s.op = Op::Equals;
      ++i_;
    } else if (i_ + 1 < s_.size() && s_[i_ + 1] == '=' &&
               std::string_view("~|^$*").find(c) != std::string_view::npos) {
      s.op = c == '~'   ? Op::Includes
             : c == '|' ? Op::Dash
             : c == '^' ? Op::Prefix
             : c == '$' ? Op::Suffix
                        : Op::Substring;
      i_ += 2;
    } else {
      return Err("expected attribute operator");
    }
    SkipSpace();
    if (AtEnd()) return Err("missing attribute value");
    if (s_[i_] == '"' || s_[i_] == '\'') {
      auto v = String();
      if (!v) return Fail(v.error());
      s.value = *v;
    } else {
      auto v = Ident();
      if (!v) return Fail(v.error());
      s.value = *v;
    }
    SkipSpace();
    // The flag needs no space after a quoted value. After an unquoted one it does, or Ident would
    // have read the letter as part of the value.
    if (!AtEnd() && (s_[i_] == 'i' || s_[i_] == 'I' || s_[i_] == 's' || s_[i_] == 'S')) {
      s.icase = Lower(s_[i_]) == 'i';
      ++i_;
      SkipSpace();
    }
    if (AtEnd() || s_[i_] != ']') return Err("missing ]");
    ++i_;
    return s;
  }

  // Parses an argument list whose '(' has been consumed, and consumes the ')' as well. The depth
  // limit bounds the recursion of this parser and also that of Matcher, which starts a nested run
  // for each level.
  Result<std::vector<Complex>> Nested(bool relative) {
    if (++depth_ > Selector::kMaxNesting) return Err("selector nested too deeply");
    auto list = ParseList(relative, ')');
    --depth_;
    if (!list) return list;
    // ParseList succeeds with close set only when it stands on that byte, so there is a ')' to
    // step over.
    ++i_;  // )
    return list;
  }

  // Parses An+B up to ')' or " of ".
  Result<std::pair<long, long>> NthArgs() {
    SkipSpace();
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ')' && !(IsSpace(s_[i_]) && NextWordIsOf())) ++i_;
    // Whitespace is dropped and letters are lowered before the formula is read, so "2N + 1" is
    // handled as "2n+1".
    std::string t;
    for (char c : s_.substr(start, i_ - start))
      if (!IsSpace(c)) t += Lower(c);
    if (t == "odd") return std::pair<long, long>{2, 1};
    if (t == "even") return std::pair<long, long>{2, 0};
    long a = 0, b = 0;
    size_t n = t.find('n');
    // Reads an optional sign and one to nine digits. The cap keeps x at or below 999999999, which
    // fits even a 32-bit long. An empty string or a lone sign is refused.
    auto num = [&](std::string_view v, long* out) {
      if (v.empty()) return false;
      size_t k = 0;
      bool neg = false;
      if (v[0] == '+' || v[0] == '-') {
        neg = v[0] == '-';
        k = 1;
      }
      if (k >= v.size() || v.size() - k > 9) return false;
      long x = 0;
      for (; k < v.size(); ++k) {
        if (v[k] < '0' || v[k] > '9') return false;
        x = x * 10 + (v[k] - '0');
      }
      *out = neg ? -x : x;
      return true;
    };
    // A plain number is one fixed position: "3" becomes a = 0, b = 3.
    if (n == std::string::npos) {
      if (!num(t, &b)) return Err("invalid nth argument");
      return std::pair<long, long>{0, b};
    }
    // The part before 'n' may be missing or a bare sign, meaning 1 or -1. "-n+3" splits into "-"
    // and "+3" and gives a = -1, b = 3, which selects positions 1 to 3.
    std::string_view as = std::string_view(t).substr(0, n);
    if (as.empty() || as == "+")
      a = 1;
    else if (as == "-")
      a = -1;
    else if (!num(as, &a))
      return Err("invalid nth argument");
    std::string_view bs = std::string_view(t).substr(n + 1);
    // The offset must carry a sign, so "2n1" is refused.
    if (!bs.empty() && (bs[0] != '+' && bs[0] != '-')) return Err("invalid nth argument");
    if (!bs.empty() && !num(bs, &b)) return Err("invalid nth argument");
    return std::pair<long, long>{a, b};
  }

  // Looks past whitespace for "of" in either case without moving i_. Whitespace must follow the
  // word, so "of.x" does not count.
  bool NextWordIsOf() const {
    size_t j = i_;
    while (j < s_.size() && IsSpace(s_[j])) ++j;
    return j + 2 < s_.size() && Lower(s_[j]) == 'o' && Lower(s_[j + 1]) == 'f' &&
           IsSpace(s_[j + 2]);
  }

  Result<Simple> PseudoClass() {
    // Remembers the colon, so that errors about the pseudo-class as a whole point at its start.
    size_t at = i_;
    ++i_;
    if (!AtEnd() && s_[i_] == ':') return Err("pseudo-elements are not supported");
    auto name = Ident();
    if (!name) return Fail(name.error());
    std::string n = LowerString(*name);
    Simple s = MakeSimple(Simple::PseudoClass);
    // The '(' must touch the name. The two forms are looked up separately, so ":not" without
    // arguments and ":first-child()" are both unknown.
    bool fn = !AtEnd() && s_[i_] == '(';
    static const std::pair<const char*, Pseudo> kPlain[] = {{"first-child", Pseudo::FirstChild},
                                                            {"last-child", Pseudo::LastChild},
                                                            {"only-child", Pseudo::OnlyChild},
                                                            {"first-of-type", Pseudo::FirstOfType},
                                                            {"last-of-type", Pseudo::LastOfType},
                                                            {"only-of-type", Pseudo::OnlyOfType},
                                                            {"empty", Pseudo::Empty},
                                                            {"root", Pseudo::Root},
                                                            {"checked", Pseudo::Checked},
                                                            {"disabled", Pseudo::Disabled},
                                                            {"enabled", Pseudo::Enabled}};
    if (!fn) {
      for (auto& [k, v] : kPlain) {
        if (n == k) {
          s.pseudo = v;
          return s;
        }
      }
      i_ = at;
      return Err(Sprintf("unknown pseudo-class %q", ":" + n));
    }
    ++i_;  // (
    if (n == "not" || n == "is" || n == "where" || n == "matches" || n == "any" || n == "has") {
      s.pseudo = n == "not" ? Pseudo::Not : n == "has" ? Pseudo::Has : Pseudo::Is;
      // As in CSS, :has() does not nest; nesting would multiply the
      // subtree walks.
      if (n == "has" && in_has_) {
        i_ = at;
        return Err(":has() inside :has()");
      }
      // Saved and restored rather than cleared, so that the flag lasts through lists nested inside
      // :has(). ":has(a):has(b)" is accepted, while ":has(:not(:has(b)))" is refused.
      bool was = in_has_;
      if (n == "has") in_has_ = true;
      auto list = Nested(n == "has");
      in_has_ = was;
      if (!list) return Fail(list.error());
      s.args = std::move(*list);
      return s;
    }
    if (n == "nth-child" || n == "nth-last-child" || n == "nth-of-type" ||
        n == "nth-last-of-type") {
      s.pseudo = n == "nth-child"        ? Pseudo::NthChild
                 : n == "nth-last-child" ? Pseudo::NthLastChild
                 : n == "nth-of-type"    ? Pseudo::NthOfType
                                         : Pseudo::NthLastOfType;
      auto ab = NthArgs();
      if (!ab) return Fail(ab.error());
      s.a = ab->first;
      s.b = ab->second;
      SkipSpace();
      // NthArgs stops at ')', at the end of the text or before "of". Only the two child forms take
      // an "of" list; the of-type forms report an error here.
      if (!AtEnd() && s_[i_] != ')') {
        if (!(s.pseudo == Pseudo::NthChild || s.pseudo == Pseudo::NthLastChild) || !NextWordIsOf())
          return Err("invalid nth argument");
        SkipSpace();
        // Steps over "of". Nested then reads the list together with the closing ')', so this
        // branch returns without skipping it.
        i_ += 2;
        auto list = Nested(false);
        if (!list) return Fail(list.error());
        s.args = std::move(*list);
        return s;
      }
      if (AtEnd()) return Err("missing )");
      ++i_;
      return s;
    }
    // The text is kept in name, with its case, and may be a quoted string or a bare identifier.
    if (n == "contains") {
      s.pseudo = Pseudo::Contains;
      SkipSpace();
      if (AtEnd()) return Err("missing )");
      if (s_[i_] == '"' || s_[i_] == '\'') {
        auto v = String();
        if (!v) return Fail(v.error());
        s.name = *v;
      } else {
        auto v = Ident();
        if (!v) return Fail(v.error());
        s.name = *v;
      }
      SkipSpace();
      if (AtEnd() || s_[i_] != ')') return Err("missing )");
      ++i_;
      return s;
    }
    i_ = at;
    return Err(Sprintf("unknown pseudo-class %q", ":" + n + "()"));
  }

  // Borrowed from the caller; the parsed values hold their own strings and do not refer to it.
  std::string_view s_;
  size_t i_ = 0;
  int depth_ = 0;
  // True while the arguments of a :has() are being parsed, at whatever depth below it.
  bool in_has_ = false;
};

// Whether an attribute value v satisfies attribute selector s (its name
// aside).
bool ValueMatches(const Simple& s, std::string_view v) {
  std::string_view want = s.value;
  // Comparison is exact unless the selector carries the "i" flag; then ASCII case is ignored.
  auto eq = [&](std::string_view x, std::string_view y) {
    return s.icase ? EqualFold(x, y) : x == y;
  };
  switch (s.op) {
    case Op::Exists:
      return true;
    case Op::Equals:
      return eq(v, want);
    // Compares want with each whitespace-separated word of the value. A want that contains
    // whitespace can equal no word and so never matches.
    case Op::Includes: {
      if (want.empty()) return false;
      size_t i = 0;
      while (i < v.size()) {
        while (i < v.size() && IsSpace(v[i])) ++i;
        size_t j = i;
        while (j < v.size() && !IsSpace(v[j])) ++j;
        if (j > i && eq(v.substr(i, j - i), want)) return true;
        i = j;
      }
      return false;
    }
    // Accepts the value itself or the value followed by '-': "en" matches "en" and "en-US" but not
    // "english", whose third byte is 'n'.
    case Op::Dash:
      return eq(v, want) || (v.size() > want.size() && v[want.size()] == '-' &&
                             eq(v.substr(0, want.size()), want));
    // An empty want is refused in this case and the next two; otherwise it would be a prefix,
    // suffix and substring of whatever value the attribute has.
    case Op::Prefix:
      return !want.empty() && v.size() >= want.size() && eq(v.substr(0, want.size()), want);
    case Op::Suffix:
      return !want.empty() && v.size() >= want.size() && eq(v.substr(v.size() - want.size()), want);
    case Op::Substring:
      if (want.empty()) return false;
      if (!s.icase) return v.find(want) != std::string_view::npos;
      return LowerString(std::string(v)).find(LowerString(std::string(want))) != std::string::npos;
  }
  return false;
}

// The state of one matching run: memoised combinator results and the
// :has anchor.
struct Matcher {
  // A node by address together with a compound id. Ids restart with each compiled selector, so
  // entries of two selectors would clash in one Matcher.
  struct Key {
    const Node* n;
    int id;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.n) * 31 + size_t(k.id);
    }
  };
  std::unordered_map<Key, bool, KeyHash> memo;      // compound id -> does node match the prefix
  // Kept apart from memo because the same key asks another question: here the node itself does not
  // count, only what lies above it.
  std::unordered_map<Key, bool, KeyHash> memo_anc;  // some ancestor matches the prefix
  std::unordered_map<Key, bool, KeyHash> memo_sib;  // some previous sibling matches
  // Set by HasMatch to the element that :has() is asked about, and null in a top-level run.
  const Node* anchor = nullptr;

  // Element positions among siblings, computed once per parent (and per
  // "of S" list), so :nth-* stays linear on wide lists.
  struct Pos {
    // Counts of siblings on each side, in total and of the same element name. They start at 0, so
    // callers add 1 to get a CSS position.
    long before = 0, after = 0, type_before = 0, type_after = 0;
  };
  struct PosKey {
    // The address of the "of" list, or null for none. It identifies the list because the compiled
    // selector stays in place while a run lasts.
    const void* of;
    const Node* n;
    bool operator==(const PosKey&) const = default;
  };
  struct PosKeyHash {
    size_t operator()(const PosKey& k) const {
      return std::hash<const void*>()(k.n) * 31 + std::hash<const void*>()(k.of);
    }
  };
  using PosCache = std::unordered_map<PosKey, Pos, PosKeyHash>;
  // Made on the first :nth-* question, so that the many runs that ask none
  // (a Match per child, each :not and :is) allocate nothing; the nested
  // runs use the outermost run's.
  std::unique_ptr<PosCache> own_positions;
  // Points at the pointer rather than at the cache, so a nested run started before the cache
  // exists can create it and the outer run will still find it.
  std::unique_ptr<PosCache>* positions = &own_positions;

  Matcher() = default;
  // positions points into the object itself, so a copy would keep using the cache of the Matcher
  // it was copied from.
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // Needs n->parent to be non-null; PseudoMatches tests has_parent before it asks. A miss computes
  // the positions of all siblings at once, so later questions about them are plain lookups.
  const Pos& Position(const Node* n, const std::vector<Complex>* of) {
    PosKey key{of, n};
    if (!*positions) *positions = std::make_unique<PosCache>();
    PosCache& cache = **positions;
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::vector<const Node*> kids;
    for (const Node* c = n->parent->first_child; c; c = c->next_sibling)
      if (c->IsElement() && (!of || Sub(*of, c))) kids.push_back(c);
    // After the first pass seen holds the total per name, which the second pass uses. For children
    // p, a, p the total of p is 2: the first p gets type_after 2 - 1 - 0 = 1 and the last one 2 -
    // 1 - 1 = 0.
    std::unordered_map<std::string_view, long> seen;
    std::vector<Pos> pos(kids.size());
    for (size_t i = 0; i < kids.size(); ++i) {
      pos[i].before = long(i);
      pos[i].type_before = seen[kids[i]->data]++;
    }
    for (size_t i = 0; i < kids.size(); ++i) {
      pos[i].after = long(kids.size() - 1 - i);
      pos[i].type_after = seen[kids[i]->data] - 1 - pos[i].type_before;
    }
    for (size_t i = 0; i < kids.size(); ++i) cache[PosKey{of, kids[i]}] = pos[i];
    // A node that is not in the "of" list gets an entry too, so that the
    // list is never rebuilt for it.
    auto [it, fresh] = cache.try_emplace(key);
    (void)fresh;
    // The reference survives later insertions, as rehashing an unordered_map does not move its
    // elements.
    return it->second;
  }

  // True as soon as one selector of the list matches with n as its subject, that is, as its last
  // compound.
  bool List(const std::vector<Complex>& list, const Node* n) {
    for (const auto& c : list) {
      // The same answer as Prefix gives, whose compound tests the type first.
      if (!c.subject_type.empty() && !EqualFold(n->data, c.subject_type)) continue;
      if (Prefix(c, c.parts.size() - 1, n)) return true;
    }
    return false;
  }

  // Does n match parts[0..idx] with n as the subject of parts[idx]?
  bool Prefix(const Complex& c, size_t idx, const Node* n) {
    // Callers pass a parent or a previous sibling unchecked; null and the document node end the
    // chain here.
    if (!n || !n->IsElement()) return false;
    // Most nodes fail their own compound: they are answered without the
    // memo, which holds only the nodes whose combinator was followed.
    if (!CompoundMatches(c.parts[idx], n)) return false;
    if (idx == 0) return true;
    Key key{n, c.parts[idx].id};
    if (auto it = memo.find(key); it != memo.end()) return it->second;
    bool r = false;
    // Each case asks whether the selector without its last compound matches some related node. For
    // "ul > li a", an a element walks its ancestors for an li, and that li must have a ul as its
    // parent.
    switch (c.parts[idx].comb) {
      case '>':
        r = Prefix(c, idx - 1, n->parent);
        break;
      case '+':
        r = Prefix(c, idx - 1, n->PrevElementSibling());
        break;
      case '~':
        r = Walk(c, idx - 1, n, memo_sib, [](const Node* x) { return x->PrevElementSibling(); });
        break;
      default:
        // Stops at the first parent that is not an element, so the document is never tried as an
        // ancestor.
        r = Walk(c, idx - 1, n, memo_anc, [](const Node* x) {
          Node* p = x->parent;
          return p && p->IsElement() ? p : nullptr;
        });
    }
    memo.emplace(key, r);
    return r;
  }

  // Is there a node x among step(n), step(step(n)), ... with Prefix(idx, x)?
  // Iterative, memoised per node for the chain.
  template <class Step>
  bool Walk(const Complex& c, size_t idx, const Node* n, std::unordered_map<Key, bool, KeyHash>& m,
            Step step) {
    int id = c.parts[idx].id;
    std::vector<const Node*> path;
    bool r = false;
    const Node* cur = n;
    while (true) {
      // The entry for cur speaks of the nodes beyond cur, not of cur itself, so looking up n first
      // is right. Because each walk stops at the first known node, neighbouring elements share the
      // work.
      if (auto it = m.find(Key{cur, id}); it != m.end()) {
        r = it->second;
        break;
      }
      path.push_back(cur);
      const Node* next = step(cur);
      if (!next) break;
      if (Prefix(c, idx, next)) {
        r = true;
        break;
      }
      cur = next;
    }
    // One answer fits the whole path. A match found further on lies beyond each node of the path,
    // and if there is none, the nodes stepped to have already failed.
    for (const Node* p : path) m[Key{p, id}] = r;
    return r;
  }

  bool CompoundMatches(const Compound& c, const Node* n) {
    for (const auto& s : c.simples)
      if (!SimpleMatches(s, n)) return false;
    return true;
  }

  // The first attribute with the right name decides; a later duplicate is not looked at.
  static bool AttrMatches(const Simple& s, const Node* n) {
    for (const auto& a : n->attrs)
      if (EqualFold(a.name, s.name)) return ValueMatches(s, a.value);
    return false;
  }

  // Compares whole words of the class attribute, with case, and without building strings.
  static bool HasClass(const Node* n, std::string_view cls) {
    const std::string* v = n->Attr("class");
    if (!v) return false;
    size_t i = 0;
    while (i < v->size()) {
      while (i < v->size() && IsSpace((*v)[i])) ++i;
      size_t j = i;
      while (j < v->size() && !IsSpace((*v)[j])) ++j;
      if (j > i && std::string_view(*v).substr(i, j - i) == cls) return true;
      i = j;
    }
    return false;
  }

  // Tests whether pos = a*k + b for some k >= 0. With a = 2, b = 1, position 5 gives d = 4 and k =
  // 2, a match. With a = -1, b = 3, position 5 gives k = -2 and fails, while position 2 gives k =
  // 1. a == 0 is handled first because dividing by it is undefined.
  static bool Nth(long a, long b, long pos) {
    if (a == 0) return pos == b;
    long d = pos - b;
    return d % a == 0 && d / a >= 0;
  }

  // The simple selectors that read the element alone: type, id, class and
  // attribute.
  static bool OwnMatches(const Simple& s, const Node* n) {
    switch (s.kind) {
      case Simple::Type:
        return EqualFold(n->data, s.name);
      case Simple::Id: {
        const std::string* v = n->Attr("id");
        return v && *v == s.name;
      }
      case Simple::Class:
        return HasClass(n, s.name);
      case Simple::Attr:
        return AttrMatches(s, n);
      // Pseudo-classes and the anchor need a run's state; SimpleMatches answers them before it
      // gets here.
      default:
        return false;
    }
  }

  // Whether a list of single compounds made of those alone matches n: no
  // run state is needed.
  static bool PlainList(const std::vector<Complex>& list, const Node* n) {
    for (const auto& c : list)
      if (PlainMatches(c, n)) return true;
    return false;
  }

  // One selector of such a list. A subject type is the compound's first
  // simple selector, so it is tested once.
  static bool PlainMatches(const Complex& c, const Node* n) {
    // Only valid for lists that Prepare marked plain: they have a single compound each, so nothing
    // lies beyond parts[0].
    const std::vector<Simple>& simples = c.parts[0].simples;
    size_t from = 0;
    if (!c.subject_type.empty()) {
      if (!EqualFold(n->data, c.subject_type)) return false;
      from = 1;
    }
    for (size_t i = from; i < simples.size(); ++i)
      if (!OwnMatches(simples[i], n)) return false;
    return true;
  }

  bool SimpleMatches(const Simple& s, const Node* n) {
    switch (s.kind) {
      case Simple::Anchor:
        return n == anchor;
      case Simple::PseudoClass:
        return PseudoMatches(s, n);
      default:
        return OwnMatches(s, n);
    }
  }

  bool PseudoMatches(const Simple& s, const Node* n) {
    // Fetches one of the four counts, choosing the side and whether only siblings of the same name
    // are counted.
    auto count = [&](bool before, bool typed, const std::vector<Complex>* of) {
      const Pos& p = Position(n, of);
      return typed ? (before ? p.type_before : p.type_after) : (before ? p.before : p.after);
    };
    // An element directly below the document counts as having no parent here, so the tests based
    // on siblings are false for it; :root is the one that accepts it.
    bool has_parent = n->parent && n->parent->type != NodeType::Document;
    switch (s.pseudo) {
      case Pseudo::FirstChild:
        return has_parent && !n->PrevElementSibling();
      case Pseudo::LastChild:
        return has_parent && !n->NextElementSibling();
      case Pseudo::OnlyChild:
        return has_parent && !n->PrevElementSibling() && !n->NextElementSibling();
      case Pseudo::FirstOfType:
        return has_parent && count(true, true, nullptr) == 0;
      case Pseudo::LastOfType:
        return has_parent && count(false, true, nullptr) == 0;
      case Pseudo::OnlyOfType:
        return has_parent && count(true, true, nullptr) == 0 && count(false, true, nullptr) == 0;
      case Pseudo::NthChild:
        // The element itself must match the "of" list. Position gives zero counts to a node
        // outside the list, so without this test it would pass as position 1.
        if (!s.args.empty() && !Sub(s.args, n)) return false;
        return has_parent &&
               Nth(s.a, s.b, count(true, false, s.args.empty() ? nullptr : &s.args) + 1);
      case Pseudo::NthLastChild:
        if (!s.args.empty() && !Sub(s.args, n)) return false;
        return has_parent &&
               Nth(s.a, s.b, count(false, false, s.args.empty() ? nullptr : &s.args) + 1);
      case Pseudo::NthOfType:
        return has_parent && Nth(s.a, s.b, count(true, true, nullptr) + 1);
      case Pseudo::NthLastOfType:
        return has_parent && Nth(s.a, s.b, count(false, true, nullptr) + 1);
      case Pseudo::Empty:
        // Comments and empty text nodes do not stop an element from being :empty; whitespace text
        // does.
        for (const Node* c = n->first_child; c; c = c->next_sibling)
          if (c->IsElement() || (c->IsText() && !c->data.empty())) return false;
        return true;
      case Pseudo::Root:
        return n->parent && n->parent->type == NodeType::Document;
      case Pseudo::Checked:
        // Goes by the presence of the attribute in the tree, whatever its value.
        return (n->data == "input" && n->HasAttr("checked")) ||
               (n->data == "option" && n->HasAttr("selected"));
      case Pseudo::Disabled:
        return n->HasAttr("disabled") &&
               (n->data == "input" || n->data == "button" || n->data == "select" ||
                n->data == "textarea" || n->data == "option" || n->data == "optgroup" ||
                n->data == "fieldset");
      case Pseudo::Enabled:
        return !n->HasAttr("disabled") &&
               (n->data == "input" || n->data == "button" || n->data == "select" ||
                n->data == "textarea" || n->data == "option" || n->data == "optgroup" ||
                n->data == "fieldset");
      case Pseudo::Contains:
        return n->Text().find(s.name) != std::string::npos;
      case Pseudo::Not:
        return !Sub(s.args, n);
      case Pseudo::Is:
        return Sub(s.args, n);
      case Pseudo::Has:
        return HasMatch(s.args, n);
    }
    return false;
  }

  // Matches a nested list in a fresh run (so memo entries never mix
  // anchors).
  bool Sub(const std::vector<Complex>& list, const Node* n) {
    Matcher m;
    m.anchor = anchor;
    // Positions can be shared between runs with different anchors, because an "of" list is parsed
    // as non-relative and does not depend on the anchor around it.
    m.positions = positions;
    return m.List(list, n);
  }

  // Tries each element that could be the subject and lets Prefix check the chain back to n. One
  // run serves the whole list, since all of it has the same anchor and the compound ids differ.
  bool HasMatch(const std::vector<Complex>& list, const Node* n) {
    Matcher m;
    m.anchor = n;
    m.positions = positions;
    for (const auto& c : list) {
      // parts[0] is the anchor, so parts[1] carries the combinator written first inside :has().
      char comb = c.parts.size() > 1 ? c.parts[1].comb : ' ';
      if (comb == '+' || comb == '~') {
        for (const Node* x = n->NextElementSibling(); x; x = x->NextElementSibling())
          if (m.Prefix(c, c.parts.size() - 1, x)) return true;
        // Candidates after a later combinator lie below following siblings.
        for (const Node* x = n->next_sibling; x; x = x->next_sibling)
          for (const Node* d = x->first_child; d; d = d->NextTowardElements(x))
            if (m.Prefix(c, c.parts.size() - 1, d)) return true;
        continue;
      }
      // After a leading ' ' or '>' later combinators go down or sideways, so the subject must be a
      // descendant of n. Prefix rejects the ones at the wrong depth.
      for (const Node* d = n->first_child; d; d = d->NextTowardElements(n))
        if (m.Prefix(c, c.parts.size() - 1, d)) return true;
    }
    return false;
  }
};

// Declared ahead because SimpleRefused and Refused call each other, one level per nested list.
bool Refused(const std::vector<Complex>& list, const Census& census);

// Whether no element the census allows can satisfy s.
bool SimpleRefused(const Simple& s, const Census& census) {
  // True must mean that a match is impossible; in doubt the answer is false, which only costs a
  // walk.
  switch (s.kind) {
    case Simple::Type:
      return !census.MayHaveTag(s.name);
    case Simple::Id:
      return !census.MayHaveId(s.name);
    case Simple::Class:
      return !census.MayHaveClass(s.name);
    case Simple::Attr: {
      if (!census.MayHaveAttr(s.name)) return true;
      if (s.op == Op::Exists) return false;
      bool is_class = s.name == "class";
      // Values are looked into for class and id alone. Other attributes are judged by their name.
      if (!is_class && s.name != "id") return false;
      // Identifies the test by operator, case flag and value: [class^="Ab" i] gives "4iAb". The
      // first two characters have a fixed meaning, so different tests cannot produce the same key
      // whatever the value contains.
      std::string key;
      key += char('0' + int(s.op));
      key += s.icase ? 'i' : 's';
      key += s.value;
      auto match = [&s](std::string_view v) { return ValueMatches(s, v); };
      return is_class ? !census.AnyClassValue(key, match) : !census.AnyIdValue(key, match);
    }
    case Simple::Anchor:
      return false;
    case Simple::PseudoClass:
      switch (s.pseudo) {
        // The element itself (or, for :has, one near it) must match the list.
        case Pseudo::Is:
        case Pseudo::Has:
          return Refused(s.args, census);
        case Pseudo::NthChild:
        case Pseudo::NthLastChild:
          return !s.args.empty() && Refused(s.args, census);
        // :not() must land here and not with :is(): a name that is absent from the document makes
        // the negation true. The remaining pseudo-classes carry no name to look up.
        default:
          return false;
      }
  }
  return false;
}

// Whether the census rules out every selector of the list: each needs, in
// one of its compounds, a name no element of the document has had. Every
// compound of a selector is matched against an element of the same tree.
bool Refused(const std::vector<Complex>& list, const Census& census) {
  for (const Complex& c : list) {
    bool out = false;
    for (const Compound& part : c.parts) {
      for (const Simple& simple : part.simples)
        if (SimpleRefused(simple, census)) {
          out = true;
          break;
        }
      if (out) break;
    }
    // One selector that might match settles the list, while a single refused test is enough to
    // drop a selector, because all its compounds have to match.
    if (!out) return false;
  }
  return true;
}

}  // namespace

// Filled by Compile and only read afterwards, which is why Selector can hold it through a shared
// pointer.
struct Selector::Impl {
  std::string text;
  std::vector<Complex> list;
  // Every selector of the list names its subject's type: an element whose
  // name's first byte (folded) begins none of them is refused on that byte.
  bool typed = false;
  // Indexed by the lowered first byte of each subject type. It is only meaningful if typed is
  // true; otherwise untyped selectors are missing from it.
  std::array<bool, 256> first_byte{};
  // Every selector is one compound of type, id, class and attribute tests:
  // matched without a run's memos.
  bool plain = false;
  // For a plain list of 2 to kFiltered selectors, the ones an element may
  // match, told from its name's length and folded first and last bytes
  // (bit i for list[i]; a byte's entry is shared by the bytes equal to it
  // modulo 32, so that the table stays small); the untyped ones may match
  // any element. Only those are tried, so that a wide list ("thead, tbody,
  // tfoot, tr, td, th, caption") costs an element one or two comparisons.
  // Null for other lists.
  static constexpr size_t kFiltered = 32;
  struct Filter {
    static constexpr size_t kSizes = 32;  // the last one stands for every longer name
    uint32_t untyped = 0;
    std::array<uint32_t, 32> by_first{}, by_last{};
    std::array<uint32_t, kSizes> by_size{};
    // The cast to unsigned char keeps the index from going negative for bytes of 0x80 and above.
    static size_t Byte(char c) { return (unsigned char)Lower(c) % 32; }
    // Returns a superset, which PlainMatches then confirms. For the list "td, th, p" and the name
    // "td", the first byte allows bits 0 and 1, the last byte bit 0 and the length bits 0 and 1,
    // leaving bit 0.
    uint32_t Candidates(const std::string& name) const {
      if (name.empty()) return untyped;
      return untyped | (by_first[Byte(name.front())] & by_last[Byte(name.back())] &
                        by_size[std::min(name.size(), kSizes - 1)]);
    }
  };
  std::unique_ptr<Filter> filter;

  // Must run after list is filled and before matching. Both flags start true and are cleared by
  // the first selector that breaks the rule.
  void Prepare() {
    typed = plain = true;
    for (const Complex& c : list) {
      if (c.subject_type.empty())
        typed = false;
      else
        first_byte[(unsigned char)Lower(c.subject_type[0])] = true;
      if (c.parts.size() != 1) plain = false;
      for (const Compound& part : c.parts)
        for (const Simple& simple : part.simples)
          if (simple.kind == Simple::PseudoClass || simple.kind == Simple::Anchor) plain = false;
    }
    // A single selector gains nothing from a filter, and more than 32 would not fit the bits of a
    // uint32_t.
    if (!plain || list.size() < 2 || list.size() > kFiltered) return;
    filter = std::make_unique<Filter>();
    for (size_t i = 0; i < list.size(); ++i) {
      uint32_t bit = uint32_t(1) << i;
      const std::string& type = list[i].subject_type;
      if (type.empty()) {
        filter->untyped |= bit;
        continue;
      }
      filter->by_first[Filter::Byte(type.front())] |= bit;
      filter->by_last[Filter::Byte(type.back())] |= bit;
      // The length is clamped just as in Candidates, so names of 31 bytes and more share the last
      // slot on both sides.
      filter->by_size[std::min(type.size(), Filter::kSizes - 1)] |= bit;
    }
  }
  // In line, as most elements have no candidate and are turned away here.
  bool PlainMatches(const Node* n) const {
    if (!filter) return Matcher::PlainList(list, n);
    uint32_t maybe = filter->Candidates(n->data);
    return maybe && AnyCandidate(maybe, n);
  }
  [[gnu::noinline]] bool AnyCandidate(uint32_t maybe, const Node* n) const {
    // maybe & (maybe - 1) clears the lowest set bit, so the candidates are tried in list order:
    // binary 101 tries list[0] and then list[2].
    for (; maybe; maybe &= maybe - 1)
      if (Matcher::PlainMatches(list[std::countr_zero(maybe)], n)) return true;
    return false;
  }
  // False when n cannot match, told from its name's first byte.
  bool MayMatch(const Node* n) const {
    // If some selector names no type, the first byte proves nothing and the element has to be
    // tried.
    return !typed || (!n->data.empty() && first_byte[(unsigned char)Lower(n->data[0])]);
  }
  bool Matches(Matcher& m, const Node* n) const {
    if (!MayMatch(n)) return false;
    return plain ? PlainMatches(n) : m.List(list, n);
  }
};

Result<Selector> Selector::Compile(std::string_view text) {
  // Checked before parsing, so the work done on the text is bounded.
  if (text.size() > kMaxLength)
    return Fail(lib::base::NewError(Sprintf("selector: longer than %d bytes", int(kMaxLength))));
  Parser p(text);
  // Non-relative and with no closing byte: the whole text has to parse.
  auto list = p.ParseList(false, 0);
  if (!list) return Fail(list.error());
  auto impl = std::make_shared<Impl>();
  impl->text = std::string(text);
  impl->list = std::move(*list);
  // Needs the list in its final place, so it comes after the move.
  impl->Prepare();
  return Selector(std::move(impl));
}

const std::string& Selector::String() const {
  // Static because the method returns a reference, which must stay valid when there is no impl_ to
  // refer to.
  static const std::string kEmpty;
  return impl_ ? impl_->text : kEmpty;
}

bool Selector::Match(const Node* n) const {
  if (!impl_ || !n || !n->IsElement() || !impl_->MayMatch(n)) return false;
  if (impl_->plain) return impl_->PlainMatches(n);
  // A new run for each call, so no memo is carried over to a tree that may have changed between
  // calls.
  Matcher m;
  return m.List(impl_->list, n);
}

// True also for a null root or a selector without an impl_. The census covers the document that
// owns root, not just the part below it, so false does not promise a match under root.
bool Selector::RuledOut(const Node* root) const {
  if (!impl_ || !root) return true;
  return Refused(impl_->list, root->owner()->TakeCensus());
}

namespace {

// Whether some element may lie below root: false when its children are
// texts and comments alone (a paragraph of one text), told without asking
// the census.
bool ElementsBelow(const Node* root) {
  if (!root->MayHaveElementsBelow()) return false;
  // A child that is not an element still counts if it has children of its own, as elements may lie
  // below it.
  for (const Node* c = root->first_child; c; c = c->next_sibling)
    if (c->IsElement() || c->first_child) return true;
  return false;
}

}  // namespace

std::vector<Node*> Selector::MatchAll(const Node* root, base::ContextPoll* stop) const {
  std::vector<Node*> out;
  // The order goes from cheap to costly. RuledOut is also what guards impl_, which is dereferenced
  // in the loop: it returns true when impl_ is null.
  if (!root || !ElementsBelow(root) || RuledOut(root)) return out;
  Matcher m;  // shared across the walk: the tree does not change meanwhile
  // Root itself is not a candidate, though it and its ancestors can satisfy the left side of a
  // combinator. If stop fires, the matches found so far are returned.
  for (Node* n = root->first_child; n && !(stop && stop->Done()); n = n->NextTowardElements(root))
    if (n->IsElement() && impl_->Matches(m, n)) out.push_back(n);
  return out;
}

// Null can mean that nothing matched or that stop ended the walk; a caller that needs to know has
// to ask stop.
Node* Selector::MatchFirst(const Node* root, base::ContextPoll* stop) const {
  if (!root || !ElementsBelow(root) || RuledOut(root)) return nullptr;
  Matcher m;
  for (Node* n = root->first_child; n && !(stop && stop->Done()); n = n->NextTowardElements(root))
    if (n->IsElement() && impl_->Matches(m, n)) return n;
  return nullptr;
}

// Meant for selectors fixed in the program, where a parse error cannot be handled at run time: it
// prints the reason and aborts.
Selector MustCompile(std::string_view text) {
  auto s = Selector::Compile(text);
  if (!s) {
    std::fprintf(stderr, "html: bad built-in selector %s: %s\n", std::string(text).c_str(),
                 s.error().Message().c_str());
    std::abort();
  }
  return *s;
}

}  // namespace quarn::lib::html
