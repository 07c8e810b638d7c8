// JSON reading and writing (RFC 8259) with fixed error texts and offsets.
//
// Reading: Parse builds an order-preserving tree (Value) that keeps duplicate
// members, numbers as their literal text and, for every value, its byte
// offset and raw span in the source. Invalid UTF-8 and unpaired surrogate
// escapes inside strings become U+FFFD; they are never an error. Syntax
// errors carry fixed texts and byte offsets. The parser is iterative and stops at a
// nesting depth of 10000, so hostile inputs cannot exhaust the stack.
//
// Typed decoding (Decode, Unmarshal) works as follows: members match
// record fields exactly or else case-insensitively, unknown members are
// ignored, the last of several matching members wins, null leaves scalars
// alone and empties lists and maps, and the first type error is reported
// while decoding goes on with the rest of the document.
//
// Writing: Writer streams compact JSON with our string escaping (HTML
// characters escaped unless switched off, U+2028 and U+2029 escaped, invalid
// UTF-8 written as \ufffd) and the shortest float form. Encode and Marshal write
// typed values: record fields in table order, map keys in byte order, an
// absent optional list as null and an empty list as []. Indent re-indents
// compact JSON, one element per line.
//
// Records take part in both directions through one field table:
//
//   struct Rule { std::string pattern; std::string replace; };
//   inline const json::Record<Rule>& JsonRecord(const Rule*) {
//     static const json::Record<Rule> r("urlrewrite.Rule", {
//         json::Field("pattern", &Rule::pattern),
//         json::Field("replace", &Rule::replace, json::kOmitEmpty),
//     });
//     return r;
//   }
//
// JsonRecord is found by argument-dependent lookup, so it lives in the
// record's own namespace.
//
// Thread safety: Parse, the decoders and the encoders keep no state between
// calls and may run on any number of threads at once. Field tables and type
// descriptions are function-local statics, built once on first use and only
// read after. A Value or a Writer is a plain value: several threads may read
// one at once, a change needs its one owner. Values taken from one parse
// share its source text, which nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::json {

// ---------------------------------------------------------------------------
// Tree

enum class Kind : unsigned char { Null, Bool, Number, String, Array, Object };

class Value;

// One object member. Members keep document order and duplicates.
struct Member;

class Value {
 public:
  // A null value.
  Value();
  ~Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;

  // Builders for values made in code (they have no source span).
  static Value MakeNull();
  static Value MakeBool(bool b);
  // `literal` must be a valid JSON number literal; it is written as given.
  static Value MakeNumber(std::string literal);
  static Value MakeInt(int64_t n);
  static Value MakeUint(uint64_t n);
  // Shortest float form; NaN and infinities become null.
  static Value MakeDouble(double d);
  static Value MakeString(std::string s);
  static Value MakeArray();
  static Value MakeArray(std::vector<Value> items);
  static Value MakeObject();
  static Value MakeObject(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsBool() const { return kind_ == Kind::Bool; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }
  bool IsObject() const { return kind_ == Kind::Object; }

  // The boolean; false for other kinds.
  bool AsBool() const { return kind_ == Kind::Bool && bool_; }
  // The decoded string (valid UTF-8); empty for other kinds.
  const std::string& AsString() const;
  // The number literal as written ("1.50", "-0", "1e3"); empty for other kinds.
  std::string_view NumberText() const;
  // Conversions of a number by the number parsers of lib/base: AsInt64 and AsUint64 take
  // only integer literals in range ("1.0" and "1e2" fail), AsDouble takes any
  // literal within the float range. Nothing for other kinds.
  std::optional<int64_t> AsInt64() const;
  std::optional<uint64_t> AsUint64() const;
  std::optional<double> AsDouble() const;

  // Array items; empty for other kinds.
  const std::vector<Value>& Items() const;
  // Object members in document order, duplicates kept; empty for other kinds.
  const std::vector<Member>& Members() const;
  // Mutable access; turns a null into an empty array or object first.
  std::vector<Value>& MutableItems();
  std::vector<Member>& MutableMembers();
  void Push(Value v);
  void Add(std::string key, Value v);

  // The member for `key`: an exact match if there is one, otherwise a match
  // under simple Unicode case folding; the last of several matches wins.
  // Null when there is none or this is not an object.
  const Value* Find(std::string_view key) const;
  // Find restricted to exact matches.
  const Value* FindExact(std::string_view key) const;
  // Convenience getters over Find: the member's string, boolean or number,
  // or nothing when the member is absent or of another kind.
  std::optional<std::string> GetString(std::string_view key) const;
  std::optional<bool> GetBool(std::string_view key) const;
  std::optional<int64_t> GetInt64(std::string_view key) const;
  std::optional<double> GetDouble(std::string_view key) const;

  // Byte offset of the value's first byte in the parsed source, and of the
  // byte after its last; 0 for values made in code.
  size_t Offset() const { return begin_; }
  size_t End() const { return end_; }
  // The value's text as it stands in the source (a raw message); empty for
  // values made in code.
  std::string_view Raw() const;
  // The value written compactly (members in order, duplicates kept).
  std::string Compact(bool escape_html = true) const;

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;  // decoded string or number literal
  std::vector<Value> items_;
  std::vector<Member> members_;
  std::shared_ptr<const std::string> source_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

struct Member {
  std::string key;
  Value value;
};

// ---------------------------------------------------------------------------
// Errors

// A syntax error. Offset counts the bytes read up to and including the
// offending one (the input's length for a truncated document).
class SyntaxError : public base::ErrorImpl {
 public:
  SyntaxError(std::string msg, int64_t offset) : msg_(std::move(msg)), offset_(offset) {}
  std::string Message() const override { return msg_; }
  int64_t offset() const { return offset_; }

 private:
  std::string msg_;
  int64_t offset_;
};

// The kind of a decoding target, for error wording and schema generation.
enum class TypeKind : unsigned char {
  Bool,
  Int,
  Uint,
  Float,
  String,
  Slice,    // a list (std::vector, or std::optional of one: nullable)
  Map,      // map from string
  Struct,   // a record with a field table
  Pointer,  // std::optional of a non-list
  Any,      // json::Value
};

struct RecordInfo;

// A description of a C++ type: its kind and a short name for messages.
struct TypeDesc {
  TypeKind kind = TypeKind::Any;
  std::string name;                         // "[]string", "int64", "urlrewrite.Rule", "*int64"
  const TypeDesc* (*elem)() = nullptr;      // Slice, Map, Pointer: the element type
  const RecordInfo* (*record)() = nullptr;  // Struct: its fields
};

// A value of the wrong JSON kind for its target. Value describes
// the JSON value ("string", "number", "number 1.5", "bool", "array",
// "object"); Struct is the innermost record's short name and Field the path
// of JSON member names that led to the value, joined by ".".
class UnmarshalTypeError : public base::ErrorImpl {
 public:
  UnmarshalTypeError(std::string value, TypeDesc type, int64_t offset, std::string strct,
                     std::string field)
      : value(std::move(value)),
        type(std::move(type)),
        offset(offset),
        strct(std::move(strct)),
        field(std::move(field)) {}
  // "field F must be E, not V" or, without a field, "value must be E, not
  // V", E and V in the words of ExpectedWording and FoundWording; a number
  // that did not fit reads "field F cannot hold 1.5 (it takes E)".
  std::string Message() const override;

  std::string value;
  TypeDesc type;
  int64_t offset;
  std::string strct;
  std::string field;
};

// The kind a target type expects, in words for a user: "true or false",
// "a whole number", "a number", "an array of strings", "an array", "an
// object", "a string", else "a different type". A nullable target is
// described by the type it holds.
std::string ExpectedWording(const TypeDesc* type);
// The kind of a JSON value from its description (its first word, see
// UnmarshalTypeError::value): "true or false", "an array", "a number", "an
// object", "a string", else "a different type".
std::string FoundWording(std::string_view desc);

// An unsupported value for the writer: "json: unsupported value: NaN".
class UnsupportedValueError : public base::ErrorImpl {
 public:
  explicit UnsupportedValueError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return "json: unsupported value: " + text_; }

 private:
  std::string text_;
};

// End of a stream before any value ("EOF"), and inside one ("unexpected EOF").
extern const base::Error ErrEOF;
extern const base::Error ErrUnexpectedEOF;

// ---------------------------------------------------------------------------
// Parsing

inline constexpr int kMaxDepth = 10000;
// Nesting limit for typed decoding into records (see DecodeContext).
inline constexpr int kMaxRecordDepth = 1000;
// The error of a typed decode that went past kMaxRecordDepth records.
extern const base::Error ErrRecordDepth;

// Parses a whole document; data after the value is an error.
base::Result<Value> Parse(std::string_view text);
// Parse for a text the caller hands over: the tree keeps it as its source
// instead of copying it (worth it for large documents).
base::Result<Value> ParseOwned(std::string text);
// Parses the first value of a stream and ignores what follows it. Empty or
// blank input fails with ErrEOF, input that ends inside the value with
// ErrUnexpectedEOF.
base::Result<Value> ParseFirst(std::string_view text);
// The length of the first value's text including leading white space, as
// ParseFirst reads it (where a following value would start).
base::Result<size_t> FirstValueLength(std::string_view text);
// Whether `text` is one valid JSON document.
bool Valid(std::string_view text);
// The syntax error of `text`, or no error when it is valid.
base::Error Check(std::string_view text);
// Where the reader repairs a string of `text` (a valid JSON text): the
// offset of the first byte that is not UTF-8, or of the first \u escape of
// a surrogate without its pair, which Parse reads as U+FFFD. Nothing when
// every string is read as it was sent (an escaped or encoded U+FFFD
// included). For readers that must refuse text they would change.
std::optional<size_t> FirstRepair(std::string_view text);

// ---------------------------------------------------------------------------
// Writing

// Appends `s` as a JSON string literal with our escaping (see Writer).
void AppendQuoted(std::string& out, std::string_view s, bool escape_html = true);
std::string Quote(std::string_view s, bool escape_html = true);
// Float encoding: shortest digits, 'f' form unless |f| < 1e-6 or
// |f| >= 1e21, then 'e' form with the exponent's leading zero dropped
// ("1e-7", "1e+21"). NaN and infinities have no JSON form: nothing.
std::optional<std::string> FormatDouble(double f);
// The same for a 32-bit float: its own shortest digits ("0.1", not
// "0.10000000149011612").
std::optional<std::string> FormatFloat32(float f);

// What a Writer writes, told as it is written (a schema check while a value
// is encoded, without reading the text back). Begin comes with Object or
// Array; End gives the container's text as written. Scalar gives the
// kind with the decoded string, the number literal, or "true", "false",
// "null"; Raw gives pre-encoded text as it was handed over. Calls arrive in
// document order on the writing thread.
class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void Begin(Kind kind) = 0;
  virtual void Key(std::string_view key) = 0;
  virtual void End(std::string_view text) = 0;
  virtual void Scalar(Kind kind, std::string_view text) = 0;
  virtual void Raw(std::string_view json) = 0;
};

// A streaming writer of compact JSON. It places the commas and colons; the
// caller pairs Begin/End calls and gives a Key before every object member.
class Writer {
 public:
  explicit Writer(bool escape_html = true) : escape_html_(escape_html) {}
  // Tells observer (which outlives the writing) of everything written from
  // now on; null stops telling.
  void SetObserver(WriteObserver* observer) { observer_ = observer; }

  Writer& BeginObject();
  Writer& EndObject();
  Writer& Key(std::string_view k);
  Writer& BeginArray();
  Writer& EndArray();
  Writer& String(std::string_view s);
  Writer& Int(int64_t n);
  Writer& Uint(uint64_t n);
  // NaN and infinities write null and record an UnsupportedValueError.
  Writer& Double(double d);
  Writer& Bool(bool b);
  Writer& Null();
  // Writes pre-encoded JSON text as it is.
  Writer& Raw(std::string_view json);
  // Writes a tree compactly, members in order.
  Writer& Write(const Value& v);

  bool escape_html() const { return escape_html_; }
  // The first error met (an unsupported value); no error otherwise.
  const base::Error& error() const { return err_; }
  void SetError(base::Error e) {
    if (!err_) err_ = std::move(e);
  }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Sep();
  void EndObserved();
  void Observe(Kind kind, std::string_view text);
  std::string out_;
  std::vector<char> stack_;  // per open container: 0 = nothing written yet, 1 = after an item
  WriteObserver* observer_ = nullptr;
  std::vector<size_t> starts_;  // with an observer: where each open container begins in out_
  bool after_key_ = false;
  bool escape_html_;
  base::Error err_;
};

// Re-indenting: each element on its own line starting with `prefix` and
// one `indent` per level; ": " after keys; empty containers stay {} and [].
// White space of the input is dropped; invalid JSON fails with its syntax
// error. The output does not start with the prefix.
base::Result<std::string> Indent(std::string_view json, std::string_view prefix,
                                 std::string_view indent);
// Indent with no prefix and two spaces.
base::Result<std::string> Pretty(std::string_view json);

// ---------------------------------------------------------------------------
// Typed decoding and encoding

// Decoding state: the first type error and the path to the current value.
class DecodeContext {
 public:
  // Records a type error unless one is recorded already.
  void TypeError(std::string value_desc, const TypeDesc& type, int64_t offset);
  // The description of a value that does not fit: "string", "number",
  // "bool", "array", "object".
  static std::string Describe(const Value& v);
  // The offset reported for a value: after the literal, or after the
  // opening bracket of an array or object.
  static int64_t ErrorOffset(const Value& v);
  // Records any other error unless one is recorded already.
  void SetError(base::Error e) {
    if (!err_) err_ = std::move(e);
  }
  const base::Error& error() const { return err_; }

  // Path bookkeeping used by record decoding.
  std::vector<std::string> fields;
  std::string strct;
  // Records entered; decoding a self-referencing record type stops at
  // kMaxRecordDepth levels so that a hostile document cannot exhaust the
  // stack (typed decoding recurses along the C++ type).
  int depth = 0;

 private:
  base::Error err_;
};

// Supported types: bool, std::string, the integer types (C++ `int` is named
// "int" for a 64-bit int, other widths "int8" ... "uint64"), float and double,
// std::vector<T> (a list, written as [] when empty), std::optional of a
// vector (a nullable list, written as null when absent), std::optional<T>
// (a nullable T), std::map and std::unordered_map from std::string (keys written
// in byte order), Value (a raw value) and records with a field table. A
// type of one's own can be added by specialising Codec with the static
// members Type, Decode, Encode and Empty.
template <class T, class Enable = void>
struct Codec;

namespace detail {
template <class T>
concept HasRecord = requires(const T* p) {
  JsonRecord(p);
};
}  // namespace detail

// Whether T can be decoded and encoded.
template <class T>
concept Codable = requires {
  Codec<T>::Type();
};

// The short type description of T.
template <class T>
const TypeDesc* TypeOf() {
  static const TypeDesc d = Codec<T>::Type();
  return &d;
}

// Decodes `v` into `out` (the rules above); returns the first type error.
template <class T>
base::Error Decode(const Value& v, T& out) {
  DecodeContext ctx;
  Codec<T>::Decode(v, out, ctx);
  return ctx.error();
}

// Parses `text` as a whole document and decodes it into `out`. A syntax
// error leaves `out` untouched; a type error leaves what did decode.
template <class T>
base::Error Unmarshal(std::string_view text, T& out) {
  auto v = Parse(text);
  if (!v) return v.error();
  return Decode(*v, out);
}

// Writes `v` to `w`.
template <class T>
void Encode(Writer& w, const T& v) {
  Codec<T>::Encode(w, v);
}

// The compact JSON of `v`, or the writer's error.
template <class T>
base::Result<std::string> Marshal(const T& v, bool escape_html = true) {
  Writer w(escape_html);
  Codec<T>::Encode(w, v);
  if (w.error()) return base::Fail(w.error());
  return w.Take();
}

// Marshal followed by Indent.
template <class T>
base::Result<std::string> MarshalIndent(const T& v, std::string_view prefix,
                                        std::string_view indent, bool escape_html = true) {
  auto s = Marshal(v, escape_html);
  if (!s) return s;
  return Indent(*s, prefix, indent);
}

// Whether a value counts as empty for omitempty: false, 0, "", an empty list or map, no value.
template <class T>
bool IsEmpty(const T& v) {
  return Codec<T>::Empty(v);
}

// ---------------------------------------------------------------------------
// Field tables

inline constexpr unsigned kOmitEmpty = 1;

// Generic description of one field, for schema generation.
struct FieldInfo {
  std::string name;
  bool omitempty = false;
  bool embedded = false;  // the fields of an embedded record, flattened in place
  std::string description;
  const TypeDesc* (*type)() = nullptr;
};

// Generic description of a record.
struct RecordInfo {
  std::string name;  // qualified name, "package.Type"
  std::vector<FieldInfo> fields;
};

// One field of record T, made by Field(), FieldFn() or Embed().
template <class T>
struct FieldDef {
  FieldInfo info;
  // Decodes a member value into the record.
  std::function<void(const Value&, T&, DecodeContext&)> decode;
  // Writes the value (no key).
  std::function<void(Writer&, const T&)> encode;
  // Whether the value is empty (omitempty).
  std::function<bool(const T&)> empty;
  // For embedded records: the inner table's fields, adapted to T.
  std::vector<FieldDef<T>> embedded;
};

// A field bound to a data member.
template <class T, class M>
FieldDef<T> Field(std::string name, M T::*member, unsigned flags = 0,
                  std::string description = {}) {
  FieldDef<T> f;
  f.info.name = std::move(name);
  f.info.omitempty = (flags & kOmitEmpty) != 0;
  f.info.description = std::move(description);
  f.info.type = &TypeOf<M>;
  f.decode = [member](const Value& v, T& rec, DecodeContext& ctx) {
    Codec<M>::Decode(v, rec.*member, ctx);
  };
  f.encode = [member](Writer& w, const T& rec) { Codec<M>::Encode(w, rec.*member); };
  f.empty = [member](const T& rec) { return Codec<M>::Empty(rec.*member); };
  return f;
}

// A field read through a getter and stored through a setter. Decoding starts
// from the getter's value, decoding into the existing field.
template <class M, class T>
FieldDef<T> FieldFn(std::string name, std::function<M(const T&)> get,
                    std::function<void(T&, M)> set, unsigned flags = 0,
                    std::string description = {}) {
  FieldDef<T> f;
  f.info.name = std::move(name);
  f.info.omitempty = (flags & kOmitEmpty) != 0;
  f.info.description = std::move(description);
  f.info.type = &TypeOf<M>;
  f.decode = [get, set](const Value& v, T& rec, DecodeContext& ctx) {
    M m = get(rec);
    Codec<M>::Decode(v, m, ctx);
    set(rec, std::move(m));
  };
  f.encode = [get](Writer& w, const T& rec) { Codec<M>::Encode(w, get(rec)); };
  f.empty = [get](const T& rec) { return Codec<M>::Empty(get(rec)); };
  return f;
}

template <class T>
class Record;

// An embedded record whose fields are promoted into the outer record (an
// anonymous member record). `member` is a data member of a record type E.
template <class T, class E>
FieldDef<T> Embed(E T::*member);

// The field table of record T with its qualified type name.
template <class T>
class Record {
 public:
  Record(std::string go_name, std::vector<FieldDef<T>> fields);

  const std::string& name() const { return info_.name; }
  // The name type errors show as Struct: the part after the last ".".
  std::string_view short_name() const;
  // The fields with embedded records flattened.
  const std::vector<FieldDef<T>>& flat() const { return flat_; }
  const RecordInfo& info() const { return info_; }

  void Decode(const Value& v, T& out, DecodeContext& ctx) const;
  void Encode(Writer& w, const T& rec) const;

 private:
  RecordInfo info_;
  std::vector<FieldDef<T>> flat_;
  // Lookup from exact name, and from case-folded name, to the first field.
  std::unordered_map<std::string, size_t> exact_;
  std::unordered_map<std::string, size_t> folded_;
};

// Simple Unicode case folding of a key (ASCII fast path), as used to match
// member names; two keys match when their folded forms are equal.
std::string FoldKey(std::string_view key);
// Whether a and b are equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quarn::lib::json

#include "lib/json/json_codec.inc"
