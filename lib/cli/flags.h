// Command-line flags.
//
// A Flag is declared once as data (name, one-letter form, kind, help text,
// default) and the same record drives parsing, help output and completion.
// Parsing follows the usual GNU-style long/short rules: "--name=value",
// "--name value", "-n value", "-nvalue", "-n=value", clusters of one-letter
// booleans ("-hx"), "--" ending the flags. Booleans take a value only after
// "="; a flag with an optional value (NoOptDefault) takes one only after "=".
// Integers read like base::ParseInt(s, 0, 64); string lists read each
// occurrence as one CSV record, the first occurrence replacing the default
// and later ones appending.
//
// A FlagSet is owned by one command and is not safe for concurrent writes;
// reading parsed values from several threads is fine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::cli {

enum class FlagKind { Bool, String, Int, StringList };

struct Flag {
  std::string name;
  char shorthand = 0;
  FlagKind kind = FlagKind::String;
  std::string usage;
  // The value a bare "--name" gives; empty for flags that need a value.
  // Booleans always have "true".
  std::string no_opt_default;
  bool hidden = false;
  // Values offered by shell completion for this flag.
  std::vector<std::string> completions;

  // The default, as text and as a value.
  std::string def_text;
  std::string def_string;
  int64_t def_int = 0;
  bool def_bool = false;
  std::vector<std::string> def_list;

  // The current value.
  std::string s;
  int64_t i = 0;
  bool b = false;
  std::vector<std::string> list;
  // Whether the flag was given on the command line.
  bool changed = false;

  // Sets the value from its text form (also marks the flag changed).
  Error Set(std::string_view value);
  // Restores the default and clears changed.
  void Reset();
  // The value type shown in help: "string", "int", "strings", or empty.
  std::string TypeName() const;
  bool DefaultIsZero() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& Bool(std::string name, char shorthand, bool def, std::string usage);
  Flag& String(std::string name, char shorthand, std::string def, std::string usage);
  Flag& Int(std::string name, char shorthand, int64_t def, std::string usage);
  Flag& StringList(std::string name, char shorthand, std::vector<std::string> def,
                   std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char c) const;
  // All flags sorted by name.
  std::vector<Flag*> Sorted() const;
  bool Empty() const { return flags_.empty(); }
  bool HasVisible() const;

  // Resets every flag to its default.
  void ResetAll();

 private:
  Flag& Add(Flag f);
  std::vector<std::unique_ptr<Flag>> flags_;
  std::map<std::string, Flag*, std::less<>> by_name_;
  std::map<char, Flag*> by_short_;
};

// Ends the process when f is not of kind `want` (a handle declared with the
// wrong type).
void CheckFlagKind(const Flag& f, FlagKind want);

// A typed handle on one declared flag. A command keeps the handles of its
// flags in a struct of its own and reads values through them, so a flag it
// never declared cannot be read (a misspelt name does not compile) and a
// value is read as the type it was declared with. The handle points into the
// FlagSet that owns the flag and reads the value the last parse left there;
// it is cheap to copy and must not outlive the command tree. An empty
// handle (a flag the command does not have) reads the type's zero value
// and is never changed.
template <class T>
class TypedFlag {
 public:
  TypedFlag() = default;
  // f must have the kind that matches T (Bool, String, Int, StringList);
  // a handle of another type is a programming error and ends the process.
  explicit TypedFlag(const Flag& f) : flag_(&f) { CheckFlagKind(f, Kind()); }

  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }
  const T& get() const;
  // Whether the flag was given on the command line.
  bool changed() const { return flag_ && flag_->changed; }
  // Whether the handle names a flag.
  explicit operator bool() const { return flag_ != nullptr; }

 private:
  static constexpr FlagKind Kind() {
    if constexpr (std::is_same_v<T, bool>)
      return FlagKind::Bool;
    else if constexpr (std::is_same_v<T, std::string>)
      return FlagKind::String;
    else if constexpr (std::is_same_v<T, int64_t>)
      return FlagKind::Int;
    else
      return FlagKind::StringList;
  }
  const Flag* flag_ = nullptr;
};

template <>
inline const bool& TypedFlag<bool>::get() const {
  static const bool zero{};
  return flag_ ? flag_->b : zero;
}
template <>
inline const std::string& TypedFlag<std::string>::get() const {
  static const std::string zero{};
  return flag_ ? flag_->s : zero;
}
template <>
inline const int64_t& TypedFlag<int64_t>::get() const {
  static const int64_t zero{};
  return flag_ ? flag_->i : zero;
}
template <>
inline const std::vector<std::string>& TypedFlag<std::vector<std::string>>::get() const {
  static const std::vector<std::string> zero{};
  return flag_ ? flag_->list : zero;
}

using BoolFlag = TypedFlag<bool>;
using StringFlag = TypedFlag<std::string>;
using IntFlag = TypedFlag<int64_t>;
using StringListFlag = TypedFlag<std::vector<std::string>>;

// A view over several flag sets (a command's own and those it inherits),
// searched in order. Parse fills the flags and returns the positional words.
class FlagView {
 public:
  explicit FlagView(std::vector<const FlagSet*> sets) : sets_(std::move(sets)) {}
  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char c) const;
  // Parses args; positional words (and everything after "--") are returned.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& args) const;

 private:
  std::vector<const FlagSet*> sets_;
};

// base::ParseInt(s, 0, 64), with its error texts.
Result<int64_t> ParseInt(std::string_view s);
// base::ParseBool, with its error texts.
Result<bool> ParseBool(std::string_view s);
// Reads the first record of s as CSV (encoding/csv rules, comma separator).
// An empty text gives no fields.
Result<std::vector<std::string>> ReadCSVRecord(std::string_view s);
// Writes fields as one CSV record (the text form of a string-list default).
std::string WriteCSVRecord(const std::vector<std::string>& fields);

}  // namespace quarn::lib::cli
