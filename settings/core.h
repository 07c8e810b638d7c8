// The core settings: the sixteen fixed keys of Config, one row each.
//
// A row holds everything the program knows about one key: its name, its
// places in the three ordered outputs, whether it is secret, the Config
// member it lives in (whose type is the value's kind and names its reading:
// a text, an integer, a duration, a JSON value), its default, which check a
// value from outside passes, whether a loaded file's value is checked too,
// how the `config` display shows it, whether the file keeps it when empty,
// and its help line. Everything else is derived from the rows: Defaults,
// the file's JSON fields and their order (settings.cpp), the environment
// variables (config/env.cpp), the checks and the wording of their failures
// (config/checks.cpp), and the `config set` store, the list of valid keys
// and the display (cmd/config.cpp).
//
// Adding a core setting: add the member to Config (config.h), then one row
// here and its key in the lists of places (places.h). A row whose check is new also needs that
// check's case in config/checks.cpp (its reading and its row of wordings) and, when its display is
// the effective value, in cmd/config.cpp; the compiler's switch warnings name them.
//
// The three positions interleave with the provider settings' own, so they
// are given by the row's key in the lists of places.h: the file and the list
// of valid keys share `file_order`; a key missing from the environment list
// has no variable.
//
// Thread safety: the table is built on first use and never changed after;
// it may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::settings {

// The member a core value lives in; its type is the value's kind.
using CoreMember = std::variant<std::string Config::*, int64_t Config::*, DurationValue Config::*,
                                std::vector<std::string> Config::*,
                                std::vector<urlrewrite::Rule> Config::*, HTTPHeaderMap Config::*>;

// The check a value from outside (an environment variable, `config set`)
// passes before it is stored. Each place that reads values words the
// failures its own way.
enum class CoreCheck {
  kNone,         // stored as given
  kBackend,      // a backend of the key's surface, stored trimmed
  kLimit,        // a positive integer
  kSeconds,      // a positive integer of seconds
  kDuration,     // a duration such as 1h or 30m, read once into its span
  kRewrites,     // a JSON array of {match, replace} that compiles
  kMarkers,      // a JSON array of non-blank strings
  kToolList,     // MCP tool names, stored in canonical order
  kSearchOrder,  // web-search backend names, as the search package checks them
  kCookieJar,    // a cookie jar that loads (`config set` only)
  kUserAgent,    // no CR, LF or NUL; stored trimmed (`config set` only)
  kCommand,      // a converter command line that parses (`config set` only)
  kExtractMode,  // clean or complete, stored lower-cased
  kHeaders,      // a JSON object of origin -> {header: value}; stays last
};

// How the `config` display shows a core value.
enum class CoreShown {
  kValue,        // the stored value
  kWhenSet,      // the stored value, left out when empty
  kEffective,    // the value the program uses: the check's default when empty
  kHeaderNames,  // a secret map: its origins and header names only, as
                 // "<key without its s>_names", left out when empty
};

// The position of a key that has no environment variable.
inline constexpr int kNoVariable = -1;

struct CoreSetting {
  std::string_view name;
  // The same three positions as a provider Setting's (settings.h), named
  // alike and filled from the lists of places.h by CoreSettings: the file
  // and the list of valid keys share file_order.
  int file_order = 0;       // position in the file and in the list of valid keys
  int env_order = 0;        // position in the environment table; kNoVariable: none
  int discovery_order = 0;  // position in the `config` display
  bool secret = false;      // never shown, logged or kept in a child's environment
  bool always = false;      // written to the file even when empty
  CoreMember member;
  // The built-in value, as the file would spell it; empty: none. Defaults
  // stores it through the member's reading (StoreCoreText).
  std::string_view default_value = {};
  CoreCheck check = CoreCheck::kNone;
  // Whether a loaded file's value passes the check too (a failure is
  // reported and the default put back); otherwise only values from outside.
  bool file_checked = false;
  CoreShown shown = CoreShown::kValue;
  std::string_view help;
};

// Every core setting, in file order.
const std::vector<CoreSetting>& CoreSettings();

// The row of the key (exact match); null when it is not a core setting.
const CoreSetting* FindCoreSetting(std::string_view name);

// Whether the row's value in c is empty (no text, zero, no entries).
bool CoreEmpty(const CoreSetting& row, const Config& c);

// Stores text as the row's member reads it: a text as it is, an integer in
// base 10, a duration through DurationValue::Read (a text that is no
// duration is kept with no span). A JSON-valued member has no such reading
// and fails; an integer that does not read fails and stores nothing.
Error StoreCoreText(const CoreSetting& row, Config& c, std::string_view text);

// Every row's default_value stored in c.
void StoreCoreDefaults(Config& c);

// The row's member in c, as the type M the row declares (a row's check
// implies its member's type; core_test.cpp holds every row to that).
template <class M>
M& CoreValue(Config& c, const CoreSetting& row) {
  return c.*std::get<M Config::*>(row.member);
}
template <class M>
const M& CoreValue(const Config& c, const CoreSetting& row) {
  return c.*std::get<M Config::*>(row.member);
}

}  // namespace quarn::settings

// A duration setting is written as its text and read from a JSON string.
template <>
struct quarn::lib::json::Codec<quarn::settings::DurationValue> {
  static TypeDesc Type() { return {TypeKind::String, "string"}; }
  static void Decode(const Value& v, settings::DurationValue& out, DecodeContext& ctx) {
    std::string text = out.text;
    Codec<std::string>::Decode(v, text, ctx);
    if (text != out.text || !out.span) out = settings::DurationValue::Read(text);
  }
  static void Encode(Writer& w, const settings::DurationValue& d) { w.String(d.text); }
  static bool Empty(const settings::DurationValue& d) { return d.empty(); }
};
