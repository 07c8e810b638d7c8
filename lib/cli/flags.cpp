/*
 * Turns command-line words into typed flag values. Declarations build a Flag whose default is held
 * both as text and as a value, and register it under its name and optional letter. FlagView::Parse
 * then walks the words, finds each flag through the sets in order, and hands the text to
 * Flag::Set, which converts it by kind; list values go through the CSV reader. Parsing writes into
 * the shared Flag records, so results stay there until ResetAll, which has to run between parses
 * if the second is to start from the defaults.
 */
#include "lib/cli/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::lib::cli {

using base::Errorf;
using base::NewError;

namespace {

// The brackets are part of the stored default text: an empty list becomes "[]", the exact string
// DefaultIsZero compares with.
std::string JoinDefaultList(const std::vector<std::string>& v) {
  return "[" + WriteCSVRecord(v) + "]";
}

}  // namespace

// Called by the TypedFlag constructor, so a mismatch stops the process when the handle is made,
// before a read could return a field that Set never fills for this kind.
void CheckFlagKind(const Flag& f, FlagKind want) {
  if (f.kind == want) return;
  std::fprintf(stderr, "flag --%s: handle of the wrong type\n", f.name.c_str());
  std::abort();
}

Result<int64_t> ParseInt(std::string_view s) {
  return base::ParseInt(s, 0, 64);
}

Result<bool> ParseBool(std::string_view s) {
  return base::ParseBool(s);
}

// Scans by position and stops at the first newline outside quotes, so text after the first record
// is neither read nor checked. Spaces are kept as part of a field.
Result<std::vector<std::string>> ReadCSVRecord(std::string_view in) {
  std::vector<std::string> out;
  if (in.empty()) return out;
  // Normalise \r\n to \n and split into lines, as the CSV reader sees them.
  std::string text;
  text.reserve(in.size());
  for (size_t k = 0; k < in.size(); k++) {
    // Only a \r directly before \n is dropped, inside quoted fields too; a lone \r stays as data.
    if (in[k] == '\r' && k + 1 < in.size() && in[k + 1] == '\n') continue;
    text.push_back(in[k]);
  }
  size_t pos = 0;
  int line = 1;
  // Blank lines before the record are skipped.
  while (pos < text.size() && text[pos] == '\n') {
    pos++;
    line++;
  }
  if (pos >= text.size()) return out;
  const int start_line = line;
  // Offset where the current line begins; error columns are counted from it, starting at 1.
  size_t line_start = pos;
  auto parse_error = [&](int err_line, size_t col, const char* what) {
    std::string msg;
    if (start_line != err_line)
      msg = base::Sprintf("record on line %d; parse error on line %d, column %d: %s", start_line,
                          err_line, static_cast<int>(col), what);
    else
      msg = base::Sprintf("parse error on line %d, column %d: %s", err_line, static_cast<int>(col),
                          what);
    return NewError(msg);
  };
  static constexpr const char* kBare = "bare \" in non-quoted-field";
  static constexpr const char* kQuote = "extraneous or missing \" in quoted-field";
  while (true) {
    if (pos < text.size() && text[pos] == '"') {
      // Quoted field.
      std::string field;
      pos++;
      while (true) {
        if (pos >= text.size()) {
          return Fail(parse_error(line, pos - line_start + 1, kQuote));
        }
        char c = text[pos];
        if (c == '"') {
          // A doubled quote stands for one literal quote. This test must come before the
          // closing-quote test: "a""b" in quotes reads as a"b.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            field.push_back('"');
            pos += 2;
            continue;
          }
          if (pos + 1 >= text.size() || text[pos + 1] == ',' || text[pos + 1] == '\n') {
            pos++;
            break;
          }
          return Fail(parse_error(line, pos - line_start + 1, kQuote));
        }
        // A newline inside quotes belongs to the field, but line and line_start must still advance
        // or later errors would report the wrong place.
        if (c == '\n') {
          line++;
          line_start = pos + 1;
        }
        field.push_back(c);
        pos++;
      }
      out.push_back(std::move(field));
    } else {
      size_t end = pos;
      while (end < text.size() && text[end] != ',' && text[end] != '\n') end++;
      std::string_view field(text.data() + pos, end - pos);
      if (auto q = field.find('"'); q != std::string_view::npos) {
        // For x,ab"c the field starts at offset 2 and the quote is 2 further on, so the column is
        // 2 - 0 + 2 + 1 = 5.
        return Fail(parse_error(line, pos - line_start + q + 1, kBare));
      }
      out.emplace_back(field);
      pos = end;
    }
    // Going round again after a comma means a trailing one yields an empty last field: "a," gives
    // "a" and "".
    if (pos < text.size() && text[pos] == ',') {
      pos++;
      continue;
    }
    break;  // end of line or of input
  }
  return out;
}

std::string WriteCSVRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); k++) {
    if (k) out.push_back(',');
    const std::string& f = fields[k];
    // A leading space or tab also forces quotes; an empty field is written as nothing, so a,
    // empty, b becomes a,,b.
    bool quote = !f.empty() &&
                 (f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

// A failed conversion returns before anything is stored, leaving the old value and changed as they
// were.
Error Flag::Set(std::string_view value) {
  switch (kind) {
    case FlagKind::Bool: {
      auto v = ParseBool(value);
      if (!v) return v.error();
      b = *v;
      break;
    }
    case FlagKind::String:
      s = std::string(value);
      break;
    case FlagKind::Int: {
      auto v = ParseInt(value);
      if (!v) return v.error();
      i = *v;
      break;
    }
    case FlagKind::StringList: {
      auto v = ReadCSVRecord(value);
      if (!v) return v.error();
      // With default [a], the values "b,c" and then "d" give [b,c] and then [b,c,d]. This relies
      // on changed being set only after the switch.
      if (!changed) {
        list = std::move(*v);
      } else {
        list.insert(list.end(), v->begin(), v->end());
      }
      break;
    }
  }
  changed = true;
  return {};
}

void Flag::Reset() {
  s = def_string;
  i = def_int;
  b = def_bool;
  list = def_list;
  changed = false;
}

std::string Flag::TypeName() const {
  switch (kind) {
    case FlagKind::Bool:
      return "";
    case FlagKind::String:
      return "string";
    case FlagKind::Int:
      return "int";
    case FlagKind::StringList:
      return "strings";
  }
  return "";
}

bool Flag::DefaultIsZero() const {
  switch (kind) {
    case FlagKind::Bool:
      return def_text == "false";
    case FlagKind::String:
      return def_text.empty();
    case FlagKind::Int:
      return def_text == "0";
    case FlagKind::StringList:
      return def_text == "[]";
  }
  return true;
}

// Each Flag lives in its own heap allocation, so the map pointers and returned references stay
// valid while flags_ grows. Reset runs first so that the current value equals the default before
// the flag can be looked up.
Flag& FlagSet::Add(Flag f) {
  f.Reset();
  auto p = std::make_unique<Flag>(std::move(f));
  Flag* raw = p.get();
  if (auto it = by_name_.find(raw->name); it != by_name_.end()) {
    // A second declaration replaces the first.
    *it->second = std::move(*p);
    return *it->second;
  }
  by_name_[raw->name] = raw;
  if (raw->shorthand) by_short_[raw->shorthand] = raw;
  flags_.push_back(std::move(p));
  return *raw;
}

Flag& FlagSet::Bool(std::string name, char shorthand, bool def, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::Bool;
  f.usage = std::move(usage);
  // A non-empty no_opt_default stops Parse from taking the next word: in "--name false" the flag
  // becomes true and "false" is positional.
  f.no_opt_default = "true";
  f.def_bool = def;
  f.def_text = def ? "true" : "false";
  return Add(std::move(f));
}

Flag& FlagSet::String(std::string name, char shorthand, std::string def, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::String;
  f.usage = std::move(usage);
  // The text must be copied before def is moved from on the next line.
  f.def_text = def;
  f.def_string = std::move(def);
  return Add(std::move(f));
}

Flag& FlagSet::Int(std::string name, char shorthand, int64_t def, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::Int;
  f.usage = std::move(usage);
  f.def_int = def;
  f.def_text = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::StringList(std::string name, char shorthand, std::vector<std::string> def,
                          std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::StringList;
  f.usage = std::move(usage);
  f.def_text = JoinDefaultList(def);
  f.def_list = std::move(def);
  return Add(std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Flag* FlagSet::LookupShort(char c) const {
  auto it = by_short_.find(c);
  return it == by_short_.end() ? nullptr : it->second;
}

std::vector<Flag*> FlagSet::Sorted() const {
  std::vector<Flag*> out;
  // The map is keyed by name, so walking it already gives sorted order; the set keeps ownership of
  // the flags.
  for (auto& [_, f] : by_name_) out.push_back(f);
  return out;
}

bool FlagSet::HasVisible() const {
  return std::any_of(flags_.begin(), flags_.end(), [](auto& f) { return !f->hidden; });
}

void FlagSet::ResetAll() {
  for (auto& f : flags_) f->Reset();
}

// The first set that has the name wins, so a flag in an earlier set hides one of the same name in
// a later set.
Flag* FlagView::Lookup(std::string_view name) const {
  for (auto* s : sets_)
    if (auto* f = s->Lookup(name)) return f;
  return nullptr;
}

Flag* FlagView::LookupShort(char c) const {
  for (auto* s : sets_)
    if (auto* f = s->LookupShort(c)) return f;
  return nullptr;
}

namespace {

Error SetFlag(Flag& f, std::string_view value) {
  Error err = f.Set(value);
  if (!err) return {};
  // Names the flag in the error as "-n, --count", or just "--count" when it has no letter.
  std::string name = f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
  return Errorf("invalid argument %q for %q flag: %v", value, name, err);
}

}  // namespace

// Flags are set as they are met, so an error leaves the earlier ones changed. Flags may also
// follow positional words.
Result<std::vector<std::string>> FlagView::Parse(const std::vector<std::string>& args) const {
  std::vector<std::string> positional;
  size_t k = 0;
  while (k < args.size()) {
    const std::string& s = args[k++];
    // A lone "-" and an empty word count as positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        positional.insert(positional.end(), args.begin() + static_cast<long>(k), args.end());
        return positional;
      }
      std::string_view name = std::string_view(s).substr(2);
      // The name has at least one character here, since a bare "--" was handled above.
      if (name[0] == '-' || name[0] == '=') {
        return Fail(Errorf("bad flag syntax: %s", s));
      }
      std::string_view value;
      bool has_value = false;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        has_value = true;
      }
      Flag* f = Lookup(name);
      if (!f) return Fail(Errorf("unknown flag: --%s", name));
      if (!has_value) {
        if (!f->no_opt_default.empty()) {
          value = f->no_opt_default;
        } else if (k < args.size()) {
          // The next word is taken whatever it looks like, even if it starts with a dash.
          value = args[k++];
        } else {
          return Fail(Errorf("flag needs an argument: %s", s));
        }
      }
      if (Error e = SetFlag(*f, value)) return Fail(e);
      continue;
    }
    // One or more one-letter flags.
    std::string_view shorts = std::string_view(s).substr(1);
    // Each pass handles one letter. If h is a boolean and n needs a value, "-hn5" sets h to true,
    // leaves "n5", then gives n the value "5" and ends the cluster.
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = LookupShort(c);
      if (!f) {
        // The cast keeps bytes above 127 from becoming negative where char is signed.
        return Fail(Errorf("unknown shorthand flag: %s in -%s",
                           base::QuoteRune(static_cast<unsigned char>(c)), shorts));
      }
      std::string_view rest = shorts.substr(1);
      std::string_view value;
      // Needs at least one character after "=": "-n=5" gives "5", while "-n=" for a flag that
      // needs a value falls through and gives "=".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        rest = {};
      } else if (!f->no_opt_default.empty()) {
        value = f->no_opt_default;
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        rest = {};
      } else if (k < args.size()) {
        value = args[k++];
      } else {
        return Fail(Errorf("flag needs an argument: %s in -%s",
                           base::QuoteRune(static_cast<unsigned char>(c)), shorts));
      }
      if (Error e = SetFlag(*f, value)) return Fail(e);
      shorts = rest;
    }
  }
  return positional;
}

}  // namespace quarn::lib::cli
