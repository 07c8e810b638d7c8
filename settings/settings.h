// Provider settings and ordered JSON.
//
// Each search, code and documentation backend declares the configuration
// keys it owns as Setting rows; the configuration layer gathers them into one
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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/places.h"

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

// One provider setting of the schema.
struct Setting {
  std::string key;            // the key of the single value (a text)
  std::string plural;         // the key of the further values of a key pool; empty otherwise
  bool secret = false;        // shown only as "<key>_set"; its variable is marked secret
  bool token = false;         // resolved from several places by Resolve (always set then)
  bool manual_env = false;    // no environment variable of its own
  bool gate_doctor = false;   // a value makes the setting Configured
  bool always = false;        // written to the file even when empty
  std::string default_value;  // filled in by WithSettings when the key is absent
  // The same three positions as a core setting's (core.h), named alike and
  // taken from the key's places in the lists of places.h (KeyPool, Scalar,
  // Placed): the file and the list of valid keys share file_order.
  int file_order = 0;       // position in the written file and in the list of valid keys
  int discovery_order = 0;  // position in the configuration display
  int env_order = 0;        // position in the environment-override table
  // Resolves a Token setting: (value, source word; "none" when nothing found).
  std::function<std::pair<std::string, std::string>(const Config&)> resolve;
  // What Discovery shows for a plain setting instead of its stored value.
  std::function<std::string(const Config&)> display;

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
