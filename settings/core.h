// The core settings: the sixteen fixed keys of Config, one Setting row each
// (settings.h), the same row type a backend's keys use.
//
// A core row fills the fields every row has (its key, its places in the
// three ordered outputs, whether it is secret, whether it has a variable,
// whether the file keeps it when empty, its default and its help line) and
// its core part: the Config member it lives in (whose type is the value's
// kind and names its reading: a text, an integer, a duration, a JSON value),
// which check a value from outside passes, whether a loaded file's value is
// checked too, and how the `config` display shows it. Everything else is
// derived from the rows: Defaults, the file's JSON fields and their order
// (settings.cpp), the checks and the wording of their failures
// (config/checks.cpp); the environment table, the `config set` store, the
// list of valid keys (config::AllSettings) and the display (cmd/config.cpp)
// walk core and provider rows alike.
//
// Adding a core setting: add the member to Config (config.h), then one row
// here and its key in the lists of places (places.h). A row whose check is
// new also needs that check's case in config/checks.cpp (its reading and
// its row of wordings) and, when its display is the effective value, in
// cmd/config.cpp; the compiler's switch warnings name them.
//
// The three positions interleave with the provider settings' own, so they
// are given by the row's key in the lists of places.h (Placed): the file and
// the list of valid keys share `file_order`. A row without a variable says
// so (manual_env) and its key is missing from the environment list.
//
// Thread safety: the table is built on first use and never changed after;
// it may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/json/json.h"
#include "settings/config.h"
#include "settings/settings.h"

namespace quarn::settings {

// Every core setting, in file order.
const std::vector<Setting>& CoreSettings();

// The row of the key (exact match); null when it is not a core setting.
const Setting* FindCoreSetting(std::string_view name);

// Whether the row's value in c is empty (no text, zero, no entries).
bool CoreEmpty(const Setting& row, const Config& c);

// Stores text as the row's member reads it: a text as it is, an integer in
// base 10, a duration through DurationValue::Read (a text that is no
// duration is kept with no span). A JSON-valued member has no such reading
// and fails; an integer that does not read fails and stores nothing.
Error StoreCoreText(const Setting& row, Config& c, std::string_view text);

// Every row's default_value stored in c.
void StoreCoreDefaults(Config& c);

// The row's member in c, as the type M the row declares (a row's check
// implies its member's type; core_test.cpp holds every row to that).
template <class M>
M& CoreValue(Config& c, const Setting& row) {
  return c.*std::get<M Config::*>(row.core->member);
}
template <class M>
const M& CoreValue(const Config& c, const Setting& row) {
  return c.*std::get<M Config::*>(row.core->member);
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
