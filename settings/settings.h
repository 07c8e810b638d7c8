// Settings and ordered JSON.
//
// A setting is one row of the type Setting, whether it is one of Config's
// fixed keys (the core table, core.h) or a key a backend owns. Each search,
// code and documentation backend declares the configuration keys it owns as
// Setting rows; the configuration layer gathers them into one
// schema and attaches it to a Config with Config::WithSettings. From then on
// the record's JSON form, the `config set` store, the environment store and
// the configuration display all go through those rows.
//
// Field (name, JSON value, order) is the unit of every ordered JSON output:
// StructFields lists a record's JSON fields, MarshalFields sorts a list
// stably by Order and writes it as one compact object.
//
// Setting rows are plain values; their hooks must be safe to call from any
// thread. Nothing here keeps state.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/places.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::settings {

// One output field of an ordered JSON object.
struct Field {
  std::string name;
  lib::json::Value value;
  int order = 0;
};

// Field makers for the common value kinds.
Field TextField(std::string name, std::string value, int order);
Field BoolField(std::string name, bool value, int order);
Field IntField(std::string name, int64_t value, int order);
Field ListField(std::string name, const std::vector<std::string>& value, int order);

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

// The part of a row that only a core setting has: the Config member its
// value lives in (whose type is the value's kind and names its reading: a
// text, an integer, a duration, a JSON value), the check a value from
// outside passes, whether a loaded file's value is checked too, and how the
// `config` display shows it.
struct CorePart {
  CoreMember member;
  CoreCheck check = CoreCheck::kNone;
  // Whether a loaded file's value passes the check too (a failure is
  // reported and the default put back); otherwise only values from outside.
  bool file_checked = false;
  CoreShown shown = CoreShown::kValue;
};

// One setting: a row of the core table (core.h) or of a backend's schema.
// The fields above `core` are every row's; `core` is set on a core row
// only, and the fields after it are a provider row's (a core row leaves
// them at their zero values).
struct Setting {
  std::string key = {};  // the key of the single value
  // The three positions, taken from the key's places in the lists of
  // places.h (CoreSettings, KeyPool, Scalar, Placed): the file and the list
  // of valid keys share file_order.
  int file_order = 0;       // position in the written file and in the list of valid keys
  int env_order = 0;        // position in the environment table
  int discovery_order = 0;  // position in the configuration display
  bool secret = false;      // never shown, logged or kept in a child's environment; a
                            // provider's shows only as "<key>_set"
  bool always = false;      // written to the file even when empty
  bool manual_env = false;  // no environment variable of its own; the environment
                            // list of places.h leaves its key out
  // The built-in value, as the file would spell it; empty: none. A core
  // row's is stored through its member's reading (StoreCoreText); a
  // provider's is filled in by WithSettings when the key is absent.
  std::string default_value = {};
  std::string help = {};  // a core row's help line (the file's field doc)
  std::optional<CorePart> core = {};

  // --- a provider row's part ---
  std::string plural = {};   // the key of the further values of a key pool; empty otherwise
  bool token = false;        // resolved from several places by Resolve (always set then)
  bool gate_doctor = false;  // a value makes the setting Configured
  // Resolves a Token setting: (value, source word; "none" when nothing found).
  std::function<std::pair<std::string, std::string>(const Config&)> resolve = {};
  // What Discovery shows for a plain setting instead of its stored value.
  std::function<std::string(const Config&)> display = {};

  // MergeKeys of the text under key and the list under plural.
  std::vector<std::string> Keys(const Config& c) const;
  // False unless gate_doctor; then whether Keys (a pool) or the text under
  // key (otherwise) is non-empty.
  bool Configured(const Config& c) const;
  // The `config set` store. key: the text as typed. plural: a JSON array of
  // strings, stored unchanged. Any other key: not handled, no error. Errors
  // come back handled, with nothing stored.
  std::pair<bool, Error> Set(Config& c, std::string_view name, std::string_view value) const;
  // The environment store: the text as is, or for a pool the comma-separated
  // keys merged, the first under key and the rest under plural. A pool value
  // without a non-blank key fails and changes nothing.
  Error ApplyEnv(Config& c, std::string_view value) const;
  // The fields that describe the setting in the configuration display.
  std::vector<Field> Discovery(const Config& c) const;
};

// s at its key's places (places.h); kDefaultSettingOrder where a list does
// not name it.
Setting Placed(Setting s);

// A key-pool row: key and plural, secret and gate_doctor on, at its key's
// places.
Setting KeyPool(std::string key, std::string plural);
// A plain row: key only, every flag off, at its key's places.
Setting Scalar(std::string key);

// Sorts the fields stably by Order and writes one compact JSON object ("<",
// ">" and "&" escaped). Fails only with the writer's error.
Result<std::string> MarshalFields(std::vector<Field> fields);

// Order tags of a record's JSON fields. A record type T takes part in
// StructFields through its json::Record table (JsonRecord, found by
// argument-dependent lookup) and, optionally, a function
//   const FieldOrders& JsonOrder(const T*);
// in its own namespace; fields without an entry have order 0.
using FieldOrders = std::map<std::string, int, std::less<>>;

namespace detail {
template <class T>
concept HasOrder = requires(const T* p) {
  { JsonOrder(p) } -> std::convertible_to<const FieldOrders&>;
};
// One Field per field of the table, in table order; "-" and unnamed fields
// skipped, omitempty fields skipped when empty.
template <class T>
std::vector<Field> StructFieldsOf(const T& rec, const lib::json::Record<T>& table,
                                  const FieldOrders* orders) {
  std::vector<Field> out;
  for (const auto& f : table.flat()) {
    const std::string& name = f.info.name;
    if (name.empty() || name == "-") continue;
    if (f.info.omitempty && f.empty(rec)) continue;
    lib::json::Writer w;
    f.encode(w, rec);
    auto v = lib::json::Parse(w.str());
    Field field;
    field.name = name;
    if (v) field.value = std::move(*v);
    if (orders) {
      auto it = orders->find(name);
      if (it != orders->end()) field.order = it->second;
    }
    out.push_back(std::move(field));
  }
  return out;
}
}  // namespace detail

// The JSON fields of a record, in declaration order, with their order tags.
template <class T>
requires lib::json::detail::HasRecord<T> std::vector<Field> StructFields(const T& rec) {
  const FieldOrders* orders = nullptr;
  if constexpr (detail::HasOrder<T>) orders = &JsonOrder(static_cast<const T*>(nullptr));
  return detail::StructFieldsOf(rec, JsonRecord(static_cast<const T*>(nullptr)), orders);
}

// The fixed keys of Config as JSON fields (the four always-written keys
// present even when empty), with their positions.
std::vector<Field> StructFields(const Config& c);

// The field table and positions of Config's fixed keys.
const lib::json::Record<Config>& PlainRecord();
const FieldOrders& ConfigOrders();

}  // namespace quarn::settings

// Config takes part in typed JSON through its own ordered form.
template <>
struct quarn::lib::json::Codec<quarn::settings::Config> {
  static TypeDesc Type() { return {TypeKind::Struct, "configbase.Config"}; }
  static void Decode(const Value& v, settings::Config& out, DecodeContext& ctx);
  static void Encode(Writer& w, const settings::Config& c);
  static bool Empty(const settings::Config&) { return false; }
};
