/*
 * Validates, parses, edits, writes and indents JSON text, and words the errors of typed decoding.
 * One state machine, Scanner, decides what is valid; CheckValid, ReadValue and Indent drive it
 * byte by byte. Parser then builds a Value tree over text that has passed and does not check it
 * again, so validation has to come first. Parsed values share one copy of their source text, which
 * is how Raw can return the original bytes. Writer turns a tree or a series of calls back into
 * text, and tree building, copying, destroying and writing keep their own stacks instead of
 * recursing.
 */
#include "lib/json/json.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/base/format.h"
#include "lib/base/utf8.h"

namespace quarn::lib::json {

using base::Error;
using base::Fail;
using base::Result;

// ReadValue returns this when the text holds nothing but white space, and ErrUnexpectedEOF when a
// value has begun but is cut short, so a stream reader can tell a finished stream from a broken
// one.
const Error ErrEOF = base::NewError("EOF");
const Error ErrUnexpectedEOF = base::NewError("unexpected EOF");
const Error ErrRecordDepth = base::NewError("json: exceeded max depth");

// ---------------------------------------------------------------------------
// Scanner: a byte-at-a-time state machine that validates JSON and reports
// errors with fixed texts and byte offsets.

namespace {

// What a step function reports about the byte it was given. CheckValid looks just for kError,
// ReadValue also for the ends of values, and Indent uses the difference between kContinue,
// kSkipSpace and the rest to lay text out.
enum Op : int {
  kContinue,      // uninteresting byte
  kBeginLiteral,  // end implied by next result != kContinue
  kBeginObject,   // begin object
  kObjectKey,     // just finished object key (string)
  kObjectValue,   // just finished non-last object value
  kEndObject,     // end object (implies kObjectValue if possible)
  kBeginArray,    // begin array
  kArrayValue,    // just finished array value
  kEndArray,      // end array (implies kArrayValue if possible)
  kSkipSpace,     // space byte; can skip; known to be last "continue" result
  kEnd,           // top-level value ended *before* this byte
  kError,         // hit an error
};

// What the innermost open container is waiting for: a colon after a key, a comma or brace after a
// member's value, or a comma or bracket after an array element.
enum ParseState : unsigned char { kParseObjectKey, kParseObjectValue, kParseArrayValue };

struct Scanner;
using StepFn = int (*)(Scanner&, unsigned char);

// The first comparison rejects nearly all bytes of ordinary text at once. Other control characters
// and Unicode spaces are not white space in JSON.
bool IsSpace(unsigned char c) {
  return c <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// How a byte is shown in a syntax error.
std::string QuoteChar(unsigned char c) {
  // The two quote characters are handled apart because the result stands in single quotes: there a
  // single quote needs a backslash and a double quote does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // The byte is taken as a code point of its own, not as part of a UTF-8 sequence, so 0xE9 is
  // treated as U+00E9. The outer quotes are then cut off and replaced by single ones.
  std::string q = base::Quote(base::EncodeRune(c));
  return "'" + q.substr(1, q.size() - 2) + "'";
}

int StateBeginValue(Scanner& s, unsigned char c);
int StateEndValue(Scanner& s, unsigned char c);
int StateEndTop(Scanner& s, unsigned char c);

// State of one validation run. The caller raises bytes by one, hands the byte to step, and looks
// at the returned Op; after the last byte it calls Eof, or probes with a space as ReadValue does.
struct Scanner {
  // The function that takes the next byte. Comparing it with StateInString is also how the drivers
  // know that they may skip ahead inside a string.
  StepFn step = &StateBeginValue;
  // Set once the top-level value is complete. A later stray byte sets has_err but leaves this
  // true, so the two have to be read together.
  bool end_top = false;
  // One ParseState for each open container, innermost last. Empty means that the scanner is at the
  // top level.
  std::vector<unsigned char> parse_state;
  std::string err_msg;
  bool has_err = false;
  // Bytes consumed so far, counting the current one. It becomes the offset in the error: for "[x"
  // the failure at x carries 2.
  int64_t bytes = 0;

  void Reset() {
    step = &StateBeginValue;
    end_top = false;
    parse_state.clear();
    has_err = false;
    err_msg.clear();
  }

  int Fail(unsigned char c, std::string_view context);

  // Opens a container. The new entry counts towards the limit, so kMaxDepth open containers pass
  // and the next one fails. The caller sets step beforehand, since Fail has to be able to replace
  // it.
  int Push(unsigned char c, unsigned char state, int success) {
    parse_state.push_back(state);
    if (parse_state.size() <= static_cast<size_t>(kMaxDepth)) return success;
    return Fail(c, "exceeded max depth");
  }

  // Closes the innermost container. The closed container is itself a value, so the scanner goes on
  // as after a value in the parent, or at the end of the text if there is no parent.
  void Pop() {
    parse_state.pop_back();
    if (parse_state.empty()) {
      step = &StateEndTop;
      end_top = true;
    } else {
      step = &StateEndValue;
    }
  }

  // Called at the end of the input.
  int Eof() {
    // This has to come before the end_top test: for "1x" the top-level value has ended and the
    // error about x is recorded as well, and the text must be refused.
    if (has_err) return kError;
    if (end_top) return kEnd;
    // A number has no closing byte, so a pretended space ends it: "12" becomes complete here. For
    // "[1" the space ends the number, but the array stays open and end_top stays false.
    step(*this, ' ');
    if (end_top) return kEnd;
    // A step that failed on the pretended space has set its own message, which is kept.
    if (!has_err) {
      has_err = true;
      err_msg = "unexpected end of JSON input";
    }
    return kError;
  }

  Error MakeError() const { return base::MakeError<SyntaxError>(err_msg, bytes); }
};

// Once Fail has installed this step, further bytes keep giving kError. That is how an error found
// by StateEndTop, which returns kEnd, reaches a driver on the following byte.
int StateError(Scanner&, unsigned char) {
  return kError;
}

int Scanner::Fail(unsigned char c, std::string_view context) {
  step = &StateError;
  has_err = true;
  err_msg = "invalid character " + QuoteChar(c) + " " + std::string(context);
  return kError;
}

int StateInString(Scanner& s, unsigned char c);
int StateBeginString(Scanner& s, unsigned char c);
int StateNeg(Scanner& s, unsigned char c);
int State0(Scanner& s, unsigned char c);
int State1(Scanner& s, unsigned char c);

// Used right after an opening bracket, the one place where a closing bracket may stand instead of
// a value. After a comma the step is StateBeginValue, so "[1,]" is refused.
int StateBeginValueOrEmpty(Scanner& s, unsigned char c) {
  if (IsSpace(c)) return kSkipSpace;
  if (c == ']') return StateEndValue(s, c);
  return StateBeginValue(s, c);
}

int StateBeginStringOrEmpty(Scanner& s, unsigned char c) {
  if (IsSpace(c)) return kSkipSpace;
  if (c == '}') {
    // The entry still says that a key is expected, for which StateEndValue would demand a colon.
    // Switching it makes the brace close the empty object.
    s.parse_state.back() = kParseObjectValue;
    return StateEndValue(s, c);
  }
  return StateBeginString(s, c);
}

template <unsigned char Want, StepFn Next>
int StateLiteral(Scanner& s, unsigned char c);

int StateT(Scanner& s, unsigned char c);
int StateF(Scanner& s, unsigned char c);
int StateN(Scanner& s, unsigned char c);

// Picks the state for a value by its first byte. Containers set step before Push, and a leading 0
// gets its own state because no digit may follow it.
int StateBeginValue(Scanner& s, unsigned char c) {
  if (IsSpace(c)) return kSkipSpace;
  switch (c) {
    case '{':
      s.step = &StateBeginStringOrEmpty;
      return s.Push(c, kParseObjectKey, kBeginObject);
    case '[':
      s.step = &StateBeginValueOrEmpty;
      return s.Push(c, kParseArrayValue, kBeginArray);
    case '"':
      s.step = &StateInString;
      return kBeginLiteral;
    case '-':
      s.step = &StateNeg;
      return kBeginLiteral;
    case '0':
      s.step = &State0;
      return kBeginLiteral;
    case 't':
      s.step = &StateT;
      return kBeginLiteral;
    case 'f':
      s.step = &StateF;
      return kBeginLiteral;
    case 'n':
      s.step = &StateN;
      return kBeginLiteral;
  }
  if (c >= '1' && c <= '9') {
    s.step = &State1;
    return kBeginLiteral;
  }
  return s.Fail(c, "looking for beginning of value");
}

int StateBeginString(Scanner& s, unsigned char c) {
  if (IsSpace(c)) return kSkipSpace;
  if (c == '"') {
    s.step = &StateInString;
    return kBeginLiteral;
  }
  return s.Fail(c, "looking for beginning of object key string");
}

// Takes the first byte after a value. Strings and literals install it as the next step; the number
// states call it directly, because the byte that ends a number already belongs to what follows, as
// the comma in "[1,2]" does.
int StateEndValue(Scanner& s, unsigned char c) {
  // With no container open the value was the whole document, and the byte is judged as trailing
  // text.
  if (s.parse_state.empty()) {
    s.step = &StateEndTop;
    s.end_top = true;
    return StateEndTop(s, c);
  }
  if (IsSpace(c)) {
    s.step = &StateEndValue;
    return kSkipSpace;
  }
  switch (s.parse_state.back()) {
    case kParseObjectKey:
      if (c == ':') {
        s.parse_state.back() = kParseObjectValue;
        s.step = &StateBeginValue;
        return kObjectKey;
      }
      return s.Fail(c, "after object key");
    case kParseObjectValue:
      if (c == ',') {
        s.parse_state.back() = kParseObjectKey;
        // After a comma a key must come, so this is not StateBeginStringOrEmpty and {"a":1,} is
        // refused.
        s.step = &StateBeginString;
        return kObjectValue;
      }
      if (c == '}') {
        s.Pop();
        return kEndObject;
      }
      return s.Fail(c, "after object key:value pair");
    case kParseArrayValue:
      if (c == ',') {
        s.step = &StateBeginValue;
        return kArrayValue;
      }
      if (c == ']') {
        s.Pop();
        return kEndArray;
      }
      return s.Fail(c, "after array element");
  }
  return s.Fail(c, "");
}

int StateEndTop(Scanner& s, unsigned char c) {
  // The error is reported on the next byte (or at the end of input).
  if (!IsSpace(c)) s.Fail(c, "after top-level value");
  return kEnd;
}

int StateInStringEsc(Scanner& s, unsigned char c);

// Raw control characters are refused, but bytes from 0x80 up pass without a UTF-8 check. Malformed
// text therefore counts as valid, and Parser::ReadString replaces the bad parts with U+FFFD.
int StateInString(Scanner& s, unsigned char c) {
  if (c == '"') {
    s.step = &StateEndValue;
    return kContinue;
  }
  if (c == '\\') {
    s.step = &StateInStringEsc;
    return kContinue;
  }
  if (c < 0x20) return s.Fail(c, "in string literal");
  return kContinue;
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <StepFn Next>
int StateEscU(Scanner& s, unsigned char c) {
  if (IsHex(c)) {
    s.step = Next;
    return kContinue;
  }
  return s.Fail(c, "in \\u hexadecimal character escape");
}

int StateInStringEsc(Scanner& s, unsigned char c) {
  switch (c) {
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
    case '\\':
    case '/':
    case '"':
      s.step = &StateInString;
      return kContinue;
    case 'u':
      // The four hex digits are counted by nesting the template: each level accepts one digit and
      // names the next step, so the scanner needs no counter. Surrogates are not paired here.
      s.step = &StateEscU<&StateEscU<&StateEscU<&StateEscU<&StateInString>>>>;
      return kContinue;
  }
  return s.Fail(c, "in string escape code");
}

int StateDot(Scanner& s, unsigned char c);
int StateE(Scanner& s, unsigned char c);

int StateNeg(Scanner& s, unsigned char c) {
  if (c == '0') {
    s.step = &State0;
    return kContinue;
  }
  if (c >= '1' && c <= '9') {
    s.step = &State1;
    return kContinue;
  }
  return s.Fail(c, "in numeric literal");
}

// Inside an integer part that began with 1 to 9. Anything but a digit is treated as after a lone
// zero: a point, an exponent or the end of the number.
int State1(Scanner& s, unsigned char c) {
  if (c >= '0' && c <= '9') return kContinue;
  return State0(s, c);
}

// No digit is accepted here, so in "01" the 1 goes to StateEndValue, which refuses it.
int State0(Scanner& s, unsigned char c) {
  if (c == '.') {
    s.step = &StateDot;
    return kContinue;
  }
  if (c == 'e' || c == 'E') {
    s.step = &StateE;
    return kContinue;
  }
  return StateEndValue(s, c);
}

int StateDot0(Scanner& s, unsigned char c) {
  if (c >= '0' && c <= '9') return kContinue;
  if (c == 'e' || c == 'E') {
    s.step = &StateE;
    return kContinue;
  }
  return StateEndValue(s, c);
}

// At least one digit must follow the point, so "1." and "1.e5" fail; StateDot0 then takes the
// rest.
int StateDot(Scanner& s, unsigned char c) {
  if (c >= '0' && c <= '9') {
    s.step = &StateDot0;
    return kContinue;
  }
  return s.Fail(c, "after decimal point in numeric literal");
}

int StateE0(Scanner& s, unsigned char c) {
  if (c >= '0' && c <= '9') return kContinue;
  return StateEndValue(s, c);
}

int StateESign(Scanner& s, unsigned char c) {
  if (c >= '0' && c <= '9') {
    s.step = &StateE0;
    return kContinue;
  }
  return s.Fail(c, "in exponent of numeric literal");
}

// The sign is optional but a digit is not: StateESign handles the byte after a sign as well as a
// first byte without one, so "1e" and "1e+" are both incomplete.
int StateE(Scanner& s, unsigned char c) {
  if (c == '+' || c == '-') {
    s.step = &StateESign;
    return kContinue;
  }
  return StateESign(s, c);
}

// One letter of true, false or null.
struct LitCtx {
  static constexpr const char* kTrue = "in literal true (expecting '";
  static constexpr const char* kFalse = "in literal false (expecting '";
  static constexpr const char* kNull = "in literal null (expecting '";
};

// Expects the byte Want and then moves to Next. A mismatch names the letter that was due: "trx"
// gives "invalid character 'x' in literal true (expecting 'u')".
template <const char* const* Ctx, unsigned char Want, StepFn Next>
int StateLit(Scanner& s, unsigned char c) {
  if (c == Want) {
    s.step = Next;
    return kContinue;
  }
  return s.Fail(c, std::string(*Ctx) + static_cast<char>(Want) + "')");
}

// A string literal cannot be a template argument, so the address of a named pointer to it is
// passed to StateLit instead.
constexpr const char* kTrueCtx = LitCtx::kTrue;
constexpr const char* kFalseCtx = LitCtx::kFalse;
constexpr const char* kNullCtx = LitCtx::kNull;

// StateBeginValue has consumed the t already, so the chain starts at r and each instance hands
// over to the next letter.
int StateT(Scanner& s, unsigned char c) {
  return StateLit<&kTrueCtx, 'r',
                  &StateLit<&kTrueCtx, 'u', &StateLit<&kTrueCtx, 'e', &StateEndValue>>>(s, c);
}
int StateF(Scanner& s, unsigned char c) {
  return StateLit<
      &kFalseCtx, 'a',
      &StateLit<&kFalseCtx, 'l',
                &StateLit<&kFalseCtx, 's', &StateLit<&kFalseCtx, 'e', &StateEndValue>>>>(s, c);
}
int StateN(Scanner& s, unsigned char c) {
  return StateLit<&kNullCtx, 'u',
                  &StateLit<&kNullCtx, 'l', &StateLit<&kNullCtx, 'l', &StateEndValue>>>(s, c);
}

// Skips the ordinary bytes of a string body quickly; returns the index of the
// next byte the state machine must see.
inline size_t SkipStringBody(std::string_view t, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  size_t n = t.size();
  while (i < n) {
    unsigned char c = p[i];
    // These are the bytes on which StateInString changes state or fails. If that function comes to
    // treat another byte specially, it has to be added here too.
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++i;
  }
  return i;
}

// Validates a whole document.
Error CheckValid(std::string_view t) {
  Scanner s;
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  for (size_t i = 0; i < t.size(); ++i) {
    // Comparing the step is enough to know that the scanner is inside a string and not in an
    // escape. The skipped bytes are added to bytes by hand so that error offsets stay right.
    if (s.step == &StateInString) {
      size_t j = SkipStringBody(t, i);
      s.bytes += static_cast<int64_t>(j - i);
      i = j;
      // The text ended inside the string; Eof below turns that into the error.
      if (i >= t.size()) break;
    }
    ++s.bytes;
    if (s.step(s, p[i]) == kError) return s.MakeError();
  }
  if (s.Eof() == kError) return s.MakeError();
  return {};
}

// Finds the end of the first value of a stream.
Result<size_t> ReadValue(std::string_view t) {
  Scanner s;
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  size_t i = 0;
  for (; i < t.size(); ++i) {
    if (s.step == &StateInString) {
      size_t j = SkipStringBody(t, i);
      s.bytes += static_cast<int64_t>(j - i);
      i = j;
      if (i >= t.size()) break;
    }
    ++s.bytes;
    int op = s.step(s, p[i]);
    // A top-level scalar is known to be over when the byte after it arrives, and that byte is not
    // part of it: "12 34" gives 2. Whatever StateEndTop thinks of the byte does not matter here.
    if (op == kEnd) return i;
    if (op == kEndObject || op == kEndArray) {
      // A container ends with its own bracket, so no further byte is needed. The probe with a
      // space gives kEnd if nothing is open any more; inside a parent it changes nothing, as Pop
      // has already set the same step.
      if (StateEndValue(s, ' ') == kEnd) return i + 1;
    }
    if (op == kError) return Fail(s.MakeError());
  }
  // The text ended without a byte after the value. A number or string that is complete at this
  // point, such as "12", takes up the whole text.
  if (s.step(s, ' ') == kEnd) return i;
  for (unsigned char c : t)
    if (!IsSpace(c)) return Fail(ErrUnexpectedEOF);
  return Fail(ErrEOF);
}

// The caller must have checked the byte with IsHex; other bytes give meaningless numbers.
int HexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads the four hex digits of a \u escape at t[i]; -1 when they are not there.
int32_t GetU4(std::string_view t, size_t i) {
  // The length test comes first, so an index near or past the end is fine. ReadString and
  // FirstRepair rely on that when they look for a second escape that may not exist.
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  int32_t r = 0;
  for (size_t k = 2; k < 6; ++k) {
    auto c = static_cast<unsigned char>(t[i + k]);
    if (!IsHex(c)) return -1;
    r = r * 16 + HexVal(c);
  }
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree building over a validated text.

class Parser {
 public:
  // The view has to be taken from src_, since the argument has been moved away. It stays good
  // because src_ keeps the string alive and nothing changes it.
  Parser(std::shared_ptr<const std::string> src, size_t len) : src_(std::move(src)), len_(len) {
    t_ = std::string_view(*src_).substr(0, len_);
  }

  Value Build();

 private:
  void SkipSpace() {
    while (p_ < len_ && IsSpace(static_cast<unsigned char>(t_[p_]))) ++p_;
  }
  // Decodes the string literal at p_ (validated) into out; moves past it.
  void ReadString(std::string& out);
  Value Scalar();
  // Begins a container at the current byte. Build fills in the end once it has seen the closing
  // bracket.
  Value Start(Kind k) {
    Value v;
    v.kind_ = k;
    v.source_ = src_;
    v.begin_ = p_;
    return v;
  }

  std::shared_ptr<const std::string> src_;
  size_t len_;
  std::string_view t_;
  size_t p_ = 0;
};

void Parser::ReadString(std::string& out) {
  // The closing quote is known to exist because the text was validated, so the loops below need no
  // error path.
  ++p_;  // opening quote
  const auto* b = reinterpret_cast<const unsigned char*>(t_.data());
  size_t start = p_;
  // Fast path: plain ASCII without escapes.
  while (p_ < len_ && b[p_] != '"' && b[p_] != '\\' && b[p_] < 0x80) ++p_;
  // The loop stopped at the closing quote, so there was nothing to decode and the bytes are copied
  // in one piece.
  if (b[p_] == '"') {
    out.assign(t_.data() + start, p_ - start);
    ++p_;
    return;
  }
  // The decoded text is never longer than the literal: find its end once and
  // reserve, so that a large string is not copied while it grows.
  size_t end = p_;
  while (b[end] != '"') end += b[end] == '\\' ? 2 : 1;
  out.clear();
  out.reserve(end - start);
  out.append(t_.data() + start, p_ - start);
  while (true) {
    unsigned char c = b[p_];
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      unsigned char e = b[p_ + 1];
      switch (e) {
        case 'b':
          out += '\b';
          p_ += 2;
          continue;
        case 'f':
          out += '\f';
          p_ += 2;
          continue;
        case 'n':
          out += '\n';
          p_ += 2;
          continue;
        case 'r':
          out += '\r';
          p_ += 2;
          continue;
        case 't':
          out += '\t';
          p_ += 2;
          continue;
        case 'u': {
          char32_t r = static_cast<char32_t>(GetU4(t_, p_));
          p_ += 6;
          if (r >= 0xD800 && r < 0xE000) {
            // Looks for the second half without consuming it. GetU4 gives -1 if no escape follows,
            // which fails the range test like any other value that is not a low surrogate.
            int32_t r2 = GetU4(t_, p_);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(r2) - 0xDC00);
              p_ += 6;
            } else {
              // A half without its partner becomes U+FFFD. Only its own six bytes are consumed, so
              // the escape after it is decoded separately.
              r = base::kRuneError;
            }
          }
          base::AppendRune(out, r);
          continue;
        }
        default:  // \\ \/ \"
          out += static_cast<char>(e);
          p_ += 2;
          continue;
      }
    }
    if (c < 0x80) {
      size_t s = p_;
      while (p_ < len_ && b[p_] != '"' && b[p_] != '\\' && b[p_] < 0x80) ++p_;
      out.append(t_.data() + s, p_ - s);
      continue;
    }
    auto d = base::DecodeRune(t_, p_);
    // Size 1 marks a byte that is not valid UTF-8. A U+FFFD properly written in the text decodes
    // to the same rune with size 3 and is copied like other characters.
    if (d.rune == base::kRuneError && d.size == 1) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(t_.data() + p_, d.size);
    }
    p_ += d.size;
  }
}

Value Parser::Scalar() {
  unsigned char c = static_cast<unsigned char>(t_[p_]);
  Value v;
  v.source_ = src_;
  v.begin_ = p_;
  switch (c) {
    case '"':
      v.kind_ = Kind::String;
      ReadString(v.text_);
      break;
    case 't':
      v.kind_ = Kind::Bool;
      v.bool_ = true;
      p_ += 4;
      break;
    case 'f':
      v.kind_ = Kind::Bool;
      p_ += 5;
      break;
    // A fresh Value is already null, so it is enough to move past the word.
    case 'n':
      p_ += 4;
      break;
    default: {
      v.kind_ = Kind::Number;
      size_t s = p_;
      // The text was validated, so collecting the bytes that can occur in a number finds its end.
      // The spelling is kept as it is: 1.50 stays 1.50 and long integers lose no digits.
      while (p_ < len_) {
        unsigned char d = static_cast<unsigned char>(t_[p_]);
        if ((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E') {
          ++p_;
        } else {
          break;
        }
      }
      v.text_.assign(t_.data() + s, p_ - s);
    }
  }
  v.end_ = p_;
  return v;
}

// Needs text that CheckValid or ReadValue has accepted: it reads brackets, colons and commas
// without checking them. The loop alternates between reading one value and attaching finished
// values to their parents.
Value Parser::Build() {
  // An open container and, for an object, the key whose value is being read.
  struct Frame {
    Value v;
    std::string key;
  };
  std::vector<Frame> stack;
  Value done;
  SkipSpace();
  while (true) {
    // Read one value, or open a container.
    unsigned char c = static_cast<unsigned char>(t_[p_]);
    bool have_value = false;
    if (c == '{' || c == '[') {
      stack.push_back({Start(c == '{' ? Kind::Object : Kind::Array), {}});
      ++p_;
      SkipSpace();
      char close = c == '{' ? '}' : ']';
      // An empty container is finished at once and is attached below like a scalar.
      if (t_[p_] == close) {
        ++p_;
        done = std::move(stack.back().v);
        done.end_ = p_;
        stack.pop_back();
        have_value = true;
      } else if (c == '{') {
        // The first key is read here and later ones after their comma, so the top of the loop can
        // count on standing at a value.
        ReadString(stack.back().key);
        SkipSpace();
        ++p_;  // ':'
        SkipSpace();
        continue;
      } else {
        continue;
      }
    } else {
      done = Scalar();
      have_value = true;
    }
    // Attach finished values and close containers as far as they end.
    while (have_value) {
      // The top-level value is complete. Parse has already made sure that just white space
      // follows, and ParseFirst has cut the text off.
      if (stack.empty()) return done;
      Frame& top = stack.back();
      if (top.v.kind_ == Kind::Object) {
        // Duplicate keys are kept in the order of the text; choosing among them is left to the
        // lookup.
        top.v.members_.push_back({std::move(top.key), std::move(done)});
        top.key.clear();
      } else {
        top.v.items_.push_back(std::move(done));
      }
      SkipSpace();
      char sep = t_[p_++];
      if (sep == ',') {
        SkipSpace();
        if (top.v.kind_ == Kind::Object) {
          ReadString(top.key);
          SkipSpace();
          ++p_;  // ':'
          SkipSpace();
        }
        have_value = false;
      } else {  // '}' or ']'
        // The closed container becomes the finished value and the loop attaches it to its own
        // parent. In [[1],2] the 1 goes into the inner array, the first bracket makes that array
        // the value to attach, and the comma ends the loop so that 2 is read.
        done = std::move(top.v);
        done.end_ = p_;
        stack.pop_back();
      }
    }
  }
}

namespace {

Result<Value> BuildTree(std::string_view text, size_t len) {
  // The text is copied, so the tree does not depend on the caller's buffer.
  auto src = std::make_shared<const std::string>(text.substr(0, len));
  Parser p(std::move(src), len);
  return p.Build();
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  if (Error e = CheckValid(text)) return Fail(e);
  return BuildTree(text, text.size());
}

Result<Value> ParseOwned(std::string text) {
  if (Error e = CheckValid(text)) return Fail(e);
  // Taken before the move, which may leave the string empty. Moving it in is what saves the copy
  // that Parse makes.
  size_t len = text.size();
  Parser p(std::make_shared<const std::string>(std::move(text)), len);
  return p.Build();
}

// Accepts text with more behind the first value. FirstValueLength gives the matching length, which
// includes leading white space: for " 1 2" it is 2.
Result<Value> ParseFirst(std::string_view text) {
  auto n = ReadValue(text);
  if (!n) return Fail(n.error());
  return BuildTree(text, *n);
}

Result<size_t> FirstValueLength(std::string_view text) {
  return ReadValue(text);
}

bool Valid(std::string_view text) {
  return !CheckValid(text);
}
Error Check(std::string_view text) {
  return CheckValid(text);
}

// Finds the offset of the first place inside a string where ReadString would put U+FFFD: an
// invalid UTF-8 byte or an unpaired surrogate escape. Gives nullopt if there is none. It steps
// over escapes the way ReadString does, so a change to one has to be made in both.
std::optional<size_t> FirstRepair(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  bool in_string = false;
  for (size_t i = 0; i < n;) {
    unsigned char c = b[i];
    if (!in_string || c == '"') {
      // A quote flips the flag and other bytes outside strings leave it false. Escaped quotes do
      // not get here, because the backslash branch steps over both bytes.
      in_string = in_string != (c == '"');
      ++i;
      continue;
    }
    if (c == '\\') {
      if (i + 1 < n && b[i + 1] == 'u') {
        // As Parser::ReadString pairs surrogates.
        int32_t r = GetU4(text, i);
        if (r >= 0xD800 && r < 0xE000) {
          int32_t r2 = GetU4(text, i + 6);
          // A low half that comes first, or a high half without a low one after it, is unpaired.
          // For a pair, this step of 6 and the one below skip both escapes.
          if (r >= 0xDC00 || r2 < 0xDC00 || r2 >= 0xE000) return i;
          i += 6;
        }
        i += 6;
        continue;
      }
      i += 2;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    auto d = base::DecodeRune(text, i);
    if (d.rune == base::kRuneError && d.size == 1) return i;
    i += d.size;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Value

namespace {
// The accessors return references even for a value of the wrong kind, so there must be empty
// objects that outlive the call.
const std::string kEmptyString;
const std::vector<Value> kNoItems;
const std::vector<Member> kNoMembers;
}  // namespace

Value::Value() = default;
Value::~Value() {
  // Tear nested containers down iteratively: a deep tree would otherwise
  // recurse once per level in the destructors.
  if (items_.empty() && members_.empty()) return;
  std::vector<Value> pending;
  // Moves out just the children that have children of their own. The others are destroyed by
  // clear, where their destructor returns at once.
  auto take = [&pending](Value& v) {
    for (auto& i : v.items_)
      if (!i.items_.empty() || !i.members_.empty()) pending.push_back(std::move(i));
    for (auto& m : v.members_)
      if (!m.value.items_.empty() || !m.value.members_.empty())
        pending.push_back(std::move(m.value));
    v.items_.clear();
    v.members_.clear();
  };
  take(*this);
  while (!pending.empty()) {
    // Moved out before take runs, because take appends to pending and may reallocate it.
    Value v = std::move(pending.back());
    pending.pop_back();
    take(v);
  }
}
Value::Value(const Value& other) {
  *this = other;
}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  // Copy iteratively: each pending pair is a source node whose children still
  // have to be copied into the destination node.
  Value copy;
  // The copy is built apart and moved in at the end, so assigning a value from inside its own tree
  // works: the source is still whole while it is read.
  std::vector<std::pair<const Value*, Value*>> pending{{&other, &copy}};
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    dst->kind_ = src->kind_;
    dst->bool_ = src->bool_;
    dst->text_ = src->text_;
    dst->source_ = src->source_;
    dst->begin_ = src->begin_;
    dst->end_ = src->end_;
    // The vector gets its final size before the addresses of its elements are stored, so the
    // pointers in pending stay good.
    dst->items_.resize(src->items_.size());
    for (size_t i = 0; i < src->items_.size(); ++i)
      pending.push_back({&src->items_[i], &dst->items_[i]});
    dst->members_.resize(src->members_.size());
    for (size_t i = 0; i < src->members_.size(); ++i) {
      dst->members_[i].key = src->members_[i].key;
      pending.push_back({&src->members_[i].value, &dst->members_[i].value});
    }
  }
  *this = std::move(copy);
  return *this;
}
Value& Value::operator=(Value&&) noexcept = default;

Value Value::MakeNull() {
  return Value();
}
Value Value::MakeBool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}
// The literal is stored unchecked and is later written out as it is, so the caller has to pass a
// valid JSON number.
Value Value::MakeNumber(std::string literal) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}
Value Value::MakeInt(int64_t n) {
  return MakeNumber(std::to_string(n));
}
Value Value::MakeUint(uint64_t n) {
  return MakeNumber(std::to_string(n));
}
Value Value::MakeDouble(double d) {
  auto s = FormatDouble(d);
  // NaN and the infinities have no JSON form and become null.
  if (!s) return Value();
  return MakeNumber(std::move(*s));
}
Value Value::MakeString(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}
Value Value::MakeArray() {
  return MakeArray(std::vector<Value>{});
}
Value Value::MakeObject() {
  return MakeObject(std::vector<Member>{});
}
Value Value::MakeArray(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}
Value Value::MakeObject(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

const std::string& Value::AsString() const {
  return kind_ == Kind::String ? text_ : kEmptyString;
}
std::string_view Value::NumberText() const {
  return kind_ == Kind::Number ? std::string_view(text_) : std::string_view();
}
// Needs an integer spelling within range: 1.0 and 1e3 give nullopt although their values are
// whole.
std::optional<int64_t> Value::AsInt64() const {
  int64_t n;
  if (kind_ == Kind::Number && detail::ParseInt64(text_, n)) return n;
  return std::nullopt;
}
std::optional<uint64_t> Value::AsUint64() const {
  uint64_t n;
  if (kind_ == Kind::Number && detail::ParseUint64(text_, n)) return n;
  return std::nullopt;
}
std::optional<double> Value::AsDouble() const {
  double d;
  if (kind_ == Kind::Number && detail::ParseFloat(text_, d, false)) return d;
  return std::nullopt;
}

const std::vector<Value>& Value::Items() const {
  return kind_ == Kind::Array ? items_ : kNoItems;
}
const std::vector<Member>& Value::Members() const {
  return kind_ == Kind::Object ? members_ : kNoMembers;
}
std::vector<Value>& Value::MutableItems() {
  // A null value turns into an array on first use, so a default Value can be filled with Push
  // directly. MutableMembers does the same for objects.
  if (kind_ == Kind::Null) kind_ = Kind::Array;
  return items_;
}
std::vector<Member>& Value::MutableMembers() {
  if (kind_ == Kind::Null) kind_ = Kind::Object;
  return members_;
}
void Value::Push(Value v) {
  MutableItems().push_back(std::move(v));
}
void Value::Add(std::string key, Value v) {
  MutableMembers().push_back({std::move(key), std::move(v)});
}

const Value* Value::FindExact(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  // Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} gives 2.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

// An exact match wins over one that differs in case, wherever they stand: in {"a":1,"A":2} the key
// "a" finds 1. Within each pass the last match wins.
const Value* Value::Find(std::string_view key) const {
  if (const Value* v = FindExact(key)) return v;
  if (kind_ != Kind::Object) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it)
    if (EqualFold(it->key, key)) return &it->value;
  return nullptr;
}

std::optional<std::string> Value::GetString(std::string_view key) const {
  const Value* v = Find(key);
  // A missing key and a value of another kind give the same nullopt; use Find where the difference
  // matters.
  if (v && v->IsString()) return v->text_;
  return std::nullopt;
}
std::optional<bool> Value::GetBool(std::string_view key) const {
  const Value* v = Find(key);
  if (v && v->IsBool()) return v->bool_;
  return std::nullopt;
}
std::optional<int64_t> Value::GetInt64(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->AsInt64() : std::nullopt;
}
std::optional<double> Value::GetDouble(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->AsDouble() : std::nullopt;
}

std::string_view Value::Raw() const {
  // Values that were not parsed have no source. For parsed ones the view lasts as long as a value
  // of that tree holds the source, and it shows the original bytes even after the tree has been
  // edited.
  if (!source_) return {};
  return std::string_view(*source_).substr(begin_, end_ - begin_);
}

std::string Value::Compact(bool escape_html) const {
  Writer w(escape_html);
  w.Write(*this);
  return w.Take();
}

// ---------------------------------------------------------------------------
// Case folding

namespace {

// Simple folding maps one code point to one code point. ASCII is handled here without a call into
// ICU.
char32_t FoldRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

}  // namespace

// Two keys that EqualFold accepts give the same string here, so the result can serve as a lookup
// key.
std::string FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size();) {
    auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out += static_cast<char>(FoldRune(c));
      ++i;
      continue;
    }
    auto d = base::DecodeRune(key, i);
    base::AppendRune(out, FoldRune(d.rune));
    i += d.size;
  }
  return out;
}

// The lengths are not compared up front, because characters that fold together can differ in size:
// U+212A takes three bytes and folds to the one-byte k. For the same reason the two indexes
// advance separately.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (FoldRune(ca) != FoldRune(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    auto da = base::DecodeRune(a, i);
    auto db = base::DecodeRune(b, j);
    if (FoldRune(da.rune) != FoldRune(db.rune)) return false;
    i += da.size;
    j += db.size;
  }
  // Both must be used up, otherwise one string is merely the beginning of the other.
  return i == a.size() && j == b.size();
}

// ---------------------------------------------------------------------------
// Numbers

namespace detail {

bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;  // never in JSON, but accepted
  auto r = std::from_chars(b, e, out);
  // The whole text must be consumed and the number must fit. "12.5" stops at the point and is
  // refused.
  return r.ec == std::errc() && r.ptr == e;
}

bool ParseUint64(std::string_view s, uint64_t& out) {
  if (s.empty() || s[0] == '-' || s[0] == '+') return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseFloat(std::string_view s, double& out, bool bits32) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (bits32) {
    // Read as a float directly, not narrowed from a double: that avoids rounding twice, and 1e39
    // is reported as out of range.
    float f;
    auto r = std::from_chars(b, e, f);
    if (r.ptr != e) return false;
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is a range error.
      if (std::memchr(b, 'e', s.size()) == nullptr && std::memchr(b, 'E', s.size()) == nullptr)
        return false;
      size_t epos = s.find_first_of("eE");
      if (epos + 1 < s.size() && s[epos + 1] == '-') {
        out = s[0] == '-' ? -0.0 : 0.0;
        return true;
      }
      return false;
    }
    if (r.ec != std::errc()) return false;
    out = f;
    return true;
  }
  auto r = std::from_chars(b, e, out);
  if (r.ptr != e) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both directions of range error with one code, so the sign of the exponent
    // tells them apart: 1e-400 reads as 0, -1e-400 as -0, and 1e400 fails.
    size_t epos = s.find_first_of("eE");
    if (epos != std::string_view::npos && epos + 1 < s.size() && s[epos + 1] == '-') {
      out = s[0] == '-' ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  return r.ec == std::errc();
}

}  // namespace detail

namespace {

template <class F>
std::optional<std::string> FormatFloatGo(F f) {
  if (std::isnan(f) || std::isinf(f)) return std::nullopt;
  char buf[64];
  F a = std::fabs(f);
  // Plain digits are used from 1e-6 up to, but not including, 1e21, and for zero. So 1e20 is
  // written with its 21 digits, while 1e21 becomes 1e+21.
  bool exp = a != 0 && (a < F(1e-6) || a >= F(1e21));
  // Without a precision to_chars writes the shortest text that reads back to the same number.
  // Floats and doubles are formatted in their own type, so a float 0.1 stays 0.1.
  auto r = std::to_chars(buf, buf + sizeof buf, f,
                         exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // Drop the exponent's leading zero: e-07 becomes e-7.
    size_t n = s.size();
    // Matches a negative two-digit exponent with a leading zero. In e-10 the last test fails, and
    // in e-100 the e is not at this place, so both are kept.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

}  // namespace

std::optional<std::string> FormatDouble(double f) {
  return FormatFloatGo(f);
}
std::optional<std::string> FormatFloat32(float f) {
  return FormatFloatGo(f);
}

// ---------------------------------------------------------------------------
// Writer

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Per byte: whether it is copied as it is (printable ASCII that needs no
// escape). One table with the HTML characters escaped, one without.
struct SafeTables {
  bool html[256] = {};
  bool plain[256] = {};
  constexpr SafeTables() {
    // Control characters and bytes from 0x80 up stay false, which sends them to the slow part of
    // EscapeInto.
    for (int b = 0x20; b < 0x80; ++b) {
      bool safe = b != '"' && b != '\\';
      plain[b] = safe;
      html[b] = safe && b != '<' && b != '>' && b != '&';
    }
  }
};
constexpr SafeTables kSafe;

}  // namespace

namespace {

// Walks `s` once with the escaping rules of Writer, handing the sink runs of bytes
// copied as they are and escape sequences. Used twice: to count the output
// and then to write it into place.
template <class Sink>
void EscapeInto(std::string_view s, const bool* safe, Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // Bytes from start up to i have been checked but not yet handed to the sink. Each escape first
  // copies that run and then moves start behind itself; valid multi-byte characters simply
  // lengthen the run.
  size_t start = 0;
  for (size_t i = 0; i < n;) {
    while (i < n && safe[p[i]]) ++i;
    if (i == n) break;
    unsigned char b = p[i];
    if (b < 0x80) {
      sink.Copy(s.data() + start, i - start);
      switch (b) {
        case '\\':
          sink.Put("\\\\", 2);
          break;
        case '"':
          sink.Put("\\\"", 2);
          break;
        case '\b':
          sink.Put("\\b", 2);
          break;
        case '\f':
          sink.Put("\\f", 2);
          break;
        case '\n':
          sink.Put("\\n", 2);
          break;
        case '\r':
          sink.Put("\\r", 2);
          break;
        case '\t':
          sink.Put("\\t", 2);
          break;
        default: {
          char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
          sink.Put(u, 6);
        }
      }
      start = ++i;
      continue;
    }
    auto d = base::DecodeRune(s, i);
    if (d.rune == base::kRuneError && d.size == 1) {
      sink.Copy(s.data() + start, i - start);
      // One replacement for each invalid byte, written as an escape. The output is then valid
      // UTF-8 whatever came in.
      sink.Put("\\ufffd", 6);
      start = ++i;
      continue;
    }
    // These two separators may stand unescaped in JSON, but older JavaScript takes them as line
    // ends within a string literal. The last hex digit is 8 or 9, taken from the low four bits.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      sink.Copy(s.data() + start, i - start);
      char u[6] = {'\\', 'u', '2', '0', '2', kHex[d.rune & 0xF]};
      sink.Put(u, 6);
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  sink.Copy(s.data() + start, n - start);
}

// Measures what PointerSink will write. Both runs must use the same text and the same table, since
// PointerSink does not check for room.
struct CountSink {
  size_t n = 0;
  void Copy(const char*, size_t len) { n += len; }
  void Put(const char*, size_t len) { n += len; }
};

struct PointerSink {
  char* p;
  void Copy(const char* src, size_t len) {
    std::memcpy(p, src, len);
    p += len;
  }
  void Put(const char* src, size_t len) {
    for (size_t i = 0; i < len; ++i) *p++ = src[i];
  }
};

struct StringSink {
  std::string& out;
  void Copy(const char* src, size_t len) { out.append(src, len); }
  void Put(const char* src, size_t len) { out.append(src, len); }
};

}  // namespace

// The text must not be a view into out itself, because growing out may move its buffer.
void AppendQuoted(std::string& out, std::string_view s, bool escape_html) {
  const bool* safe = escape_html ? kSafe.html : kSafe.plain;
  out += '"';
  if (s.size() < 256) {
    StringSink sink{out};
    EscapeInto(s, safe, sink);
  } else {
    // Count first, then write in place: no growth while writing.
    CountSink count;
    EscapeInto(s, safe, count);
    size_t at = out.size();
    size_t need = at + count.n + 1;
    // The extra byte is for the closing quote. At least doubling the capacity keeps many appends
    // to one buffer from copying it each time.
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    out.resize(at + count.n);
    PointerSink sink{out.data() + at};
    EscapeInto(s, safe, sink);
  }
  out += '"';
}

std::string Quote(std::string_view s, bool escape_html) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s, escape_html);
  return out;
}

// Called before each key or value to place the comma. A value right after its key takes none, as
// the key has already placed it. Otherwise the top of stack_ tells whether the container has an
// entry: for {"a":1,"b":2} the comma is written by the second Key.
void Writer::Sep() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!stack_.empty()) {
    if (stack_.back()) out_ += ',';
    stack_.back() = 1;
  }
}

Writer& Writer::BeginObject() {
  Sep();
  if (observer_) {
    // Recorded after Sep, so a comma before the object is not part of the text the observer gets.
    // It is an offset and not a pointer because out_ moves when it grows.
    starts_.push_back(out_.size());
    observer_->Begin(Kind::Object);
  }
  out_ += '{';
  stack_.push_back(0);
  return *this;
}
Writer& Writer::EndObject() {
  out_ += '}';
  if (!stack_.empty()) stack_.pop_back();
  EndObserved();
  return *this;
}
Writer& Writer::Key(std::string_view k) {
  Sep();
  AppendQuoted(out_, k, escape_html_);
  out_ += ':';
  // Tells the Sep call of the value that follows to write no comma.
  after_key_ = true;
  if (observer_) observer_->Key(k);
  return *this;
}
Writer& Writer::BeginArray() {
  Sep();
  if (observer_) {
    starts_.push_back(out_.size());
    observer_->Begin(Kind::Array);
  }
  out_ += '[';
  stack_.push_back(0);
  return *this;
}
Writer& Writer::EndArray() {
  out_ += ']';
  if (!stack_.empty()) stack_.pop_back();
  EndObserved();
  return *this;
}
void Writer::EndObserved() {
  if (!observer_ || starts_.empty()) return;
  size_t at = starts_.back();
  starts_.pop_back();
  // Runs after the closing bracket is written, so the view covers the whole container. It points
  // into out_ and is good only until more is written.
  observer_->End(std::string_view(out_).substr(at));
}
void Writer::Observe(Kind kind, std::string_view text) {
  if (observer_) observer_->Scalar(kind, text);
}
Writer& Writer::String(std::string_view s) {
  Sep();
  AppendQuoted(out_, s, escape_html_);
  Observe(Kind::String, s);
  return *this;
}
Writer& Writer::Int(int64_t n) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  Observe(Kind::Number, std::string_view(buf, r.ptr));
  return *this;
}
Writer& Writer::Uint(uint64_t n) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  Observe(Kind::Number, std::string_view(buf, r.ptr));
  return *this;
}
Writer& Writer::Double(double d) {
  Sep();
  auto s = FormatDouble(d);
  if (!s) {
    // The error is recorded and null is written in its place, so the separators and the structure
    // around it stay well formed.
    SetError(base::MakeError<UnsupportedValueError>(std::isnan(d) ? "NaN"
                                                    : d > 0       ? "+Inf"
                                                                  : "-Inf"));
    out_ += "null";
    Observe(Kind::Null, "null");
    return *this;
  }
  out_ += *s;
  Observe(Kind::Number, *s);
  return *this;
}
Writer& Writer::Bool(bool b) {
  Sep();
  out_ += b ? "true" : "false";
  Observe(Kind::Bool, b ? "true" : "false");
  return *this;
}
Writer& Writer::Null() {
  Sep();
  out_ += "null";
  Observe(Kind::Null, "null");
  return *this;
}
// The text goes in unchecked and counts as a single value for the commas, so it should be exactly
// one JSON value.
Writer& Writer::Raw(std::string_view json) {
  Sep();
  out_ += json;
  if (observer_) observer_->Raw(json);
  return *this;
}

// The tree has to stay unchanged while it is walked, as the frames point into it.
Writer& Writer::Write(const Value& root) {
  // Iterative walk: each frame is a container and the index of its next child.
  struct Frame {
    const Value* v;
    size_t next;
  };
  std::vector<Frame> stack;
  auto emit = [&](const Value& v) {
    switch (v.kind()) {
      case Kind::Null:
        Null();
        break;
      case Kind::Bool:
        Bool(v.AsBool());
        break;
      case Kind::Number:
        // The stored spelling is written instead of a reformatted number, so what was parsed as
        // 1.50 or as a very long integer comes out the same.
        Sep();
        out_ += v.NumberText();
        Observe(Kind::Number, v.NumberText());
        break;
      case Kind::String:
        String(v.AsString());
        break;
      case Kind::Array:
        BeginArray();
        stack.push_back({&v, 0});
        break;
      case Kind::Object:
        BeginObject();
        stack.push_back({&v, 0});
        break;
    }
  };
  emit(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.v->kind() == Kind::Array) {
      if (f.next == f.v->Items().size()) {
        stack.pop_back();
        EndArray();
        continue;
      }
      // The index is raised before emit runs. Emit may push a frame and move the stack, after
      // which f must not be used; the child itself lives in the tree and stays put.
      emit(f.v->Items()[f.next++]);
    } else {
      if (f.next == f.v->Members().size()) {
        stack.pop_back();
        EndObject();
        continue;
      }
      const Member& m = f.v->Members()[f.next++];
      Key(m.key);
      emit(m.value);
    }
  }
  return *this;
}

// ---------------------------------------------------------------------------
// Indent

namespace {
void Newline(std::string& dst, std::string_view prefix, std::string_view indent, int depth) {
  dst += '\n';
  dst += prefix;
  for (int i = 0; i < depth; ++i) dst += indent;
}
}  // namespace

Result<std::string> Indent(std::string_view src, std::string_view prefix, std::string_view indent) {
  std::string dst;
  dst.reserve(src.size() + src.size() / 4);
  Scanner s;
  // Set by an opening bracket and settled by the next byte that counts. The line break waits until
  // then so that an empty container stays {} or [].
  bool need_indent = false;
  int depth = 0;
  for (unsigned char c : src) {
    ++s.bytes;
    int v = s.step(s, c);
    // Drops the old layout between tokens. White space after the top-level value gives kEnd
    // instead and is copied to the output.
    if (v == kSkipSpace) continue;
    if (v == kError) break;
    if (need_indent && v != kEndObject && v != kEndArray) {
      need_indent = false;
      ++depth;
      Newline(dst, prefix, indent, depth);
    }
    // Has to come before the switch: brackets, commas and colons inside a string arrive as
    // kContinue and are copied without layout.
    if (v == kContinue) {
      dst += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        need_indent = true;
        dst += static_cast<char>(c);
        break;
      case ',':
        dst += ',';
        Newline(dst, prefix, indent, depth);
        break;
      case ':':
        dst += ": ";
        break;
      case '}':
      case ']':
        if (need_indent) {
          need_indent = false;
        } else {
          --depth;
          Newline(dst, prefix, indent, depth);
        }
        dst += static_cast<char>(c);
        break;
      default:
        dst += static_cast<char>(c);
    }
  }
  // Also catches the errors that ended the loop, and one raised by the very last byte, for which
  // StateEndTop returned kEnd.
  if (s.Eof() == kError) return Fail(s.MakeError());
  return dst;
}

Result<std::string> Pretty(std::string_view json) {
  return Indent(json, "", "  ");
}

// ---------------------------------------------------------------------------
// Typed decoding

std::string ExpectedWording(const TypeDesc* type) {
  // A nullable target is reported as the type it points at.
  while (type != nullptr && type->kind == TypeKind::Pointer && type->elem != nullptr) {
    type = type->elem();
  }
  if (type == nullptr) return "a different type";
  switch (type->kind) {
    case TypeKind::Bool:
      return "true or false";
    case TypeKind::Int:
    case TypeKind::Uint:
      return "a whole number";
    case TypeKind::Float:
      return "a number";
    case TypeKind::Slice: {
      // The element type is reached through a call and may be absent; without it the wording is
      // simply "an array".
      const TypeDesc* elem = type->elem ? type->elem() : nullptr;
      if (elem != nullptr && elem->kind == TypeKind::String) return "an array of strings";
      return "an array";
    }
    case TypeKind::Map:
    case TypeKind::Struct:
      return "an object";
    case TypeKind::String:
      return "a string";
    default:
      return "a different type";
  }
}

std::string FoundWording(std::string_view desc) {
  // The description may carry more than the kind, as in "number 1.5"; the first word decides.
  // Without a space the whole text is the word.
  std::string_view word = desc.substr(0, desc.find(' '));
  if (word == "bool") return "true or false";
  if (word == "array") return "an array";
  if (word == "number") return "a number";
  if (word == "object") return "an object";
  if (word == "string") return "a string";
  return "a different type";
}

std::string UnmarshalTypeError::Message() const {
  std::string subject = field.empty() ? "value" : "field " + field;
  // A number of the right kind that did not fit (a fraction, or beyond the
  // target's range) is shown as written.
  if (value.starts_with("number ")) {
    // A field n of integer type that met 1.5 gives "field n cannot hold 1.5 (it takes a whole
    // number)". The wrong kind altogether gives, for a string field s, "field s must be a string,
    // not a number".
    return subject + " cannot hold " + value.substr(sizeof("number ") - 1) + " (it takes " +
           ExpectedWording(&type) + ")";
  }
  return subject + " must be " + ExpectedWording(&type) + ", not " + FoundWording(value);
}

void DecodeContext::TypeError(std::string value_desc, const TypeDesc& type, int64_t offset) {
  // The first type error is kept and later ones are dropped.
  if (err_) return;
  std::string path;
  // Joins the names of the fields being decoded, outermost first: kids and then n gives "kids.n".
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) path += '.';
    path += fields[i];
  }
  err_ = base::MakeError<UnmarshalTypeError>(std::move(value_desc), type, offset, strct,
                                             std::move(path));
}

// These words are what FoundWording recognises, so the two have to be changed together.
std::string DecodeContext::Describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

int64_t DecodeContext::ErrorOffset(const Value& v) {
  // A container is reported just behind its opening bracket and a scalar just behind its last
  // byte. In {"n":[1]} the array gives 6, and in {"n":"x"} the string gives 8.
  if (v.IsArray() || v.IsObject()) return static_cast<int64_t>(v.Offset() + 1);
  return static_cast<int64_t>(v.End());
}

}  // namespace quarn::lib::json
