/*
 * Writes Config records and settings rows as ordered JSON, reads them back, and stores values that
 * come from outside. On the way out, fields are collected with an order tag, sorted by it and
 * written as one object. On the way in, Config::UnmarshalJSON reads the fixed keys through the
 * PlainRecord table first and then the provider keys, by the attached schema or, without one, as
 * the document has them. WithSettings has to attach the schema before reading or writing for its
 * rows to count. The tables built from CoreSettings are made once, on first use, and then shared.
 */
#include "settings/settings.h"

#include <algorithm>
#include <variant>

#include "lib/base/format.h"
#include "settings/core.h"

namespace quarn::settings {

namespace json = lib::json;

// --- fields ------------------------------------------------------------------

Field TextField(std::string name, std::string value, int order) {
  return Field{std::move(name), json::Value::MakeString(std::move(value)), order};
}

Field BoolField(std::string name, bool value, int order) {
  return Field{std::move(name), json::Value::MakeBool(value), order};
}

Field IntField(std::string name, int64_t value, int order) {
  return Field{std::move(name), json::Value::MakeInt(value), order};
}

Field ListField(std::string name, const std::vector<std::string>& value, int order) {
  std::vector<json::Value> items;
  items.reserve(value.size());
  for (const auto& s : value) items.push_back(json::Value::MakeString(s));
  return Field{std::move(name), json::Value::MakeArray(std::move(items)), order};
}

Result<std::string> MarshalFields(std::vector<Field> fields) {
  // Stability matters because a pool's key and its plural share one order, as do keys no list
  // names; they keep the sequence in which they were added.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Field& a, const Field& b) { return a.order < b.order; });
  json::Writer w;
  w.BeginObject();
  for (const auto& f : fields) {
    w.Key(f.name);
    w.Write(f.value);
  }
  w.EndObject();
  // The writer is asked once, after the whole object, so a failure in a field's value gives the
  // caller an error and not partial text.
  if (w.error()) return Fail(w.error());
  return w.Take();
}

// --- the fixed keys ----------------------------------------------------------

const json::Record<Config>& PlainRecord() {
  // Built once under the language's thread-safe static initialization and never deleted, so the
  // reference stays valid even while other statics are destroyed at exit.
  static const auto* r = [] {
    std::vector<json::FieldDef<Config>> fields;
    for (const auto& row : CoreSettings()) {
      // The member pointer's type differs from row to row, so visit picks the matching
      // json::Field. The row's core part is dereferenced unchecked: a row of CoreSettings must
      // have it set.
      std::visit(
          [&](auto member) {
            fields.push_back(json::Field(std::string(row.key), member,
                                         row.always ? 0u : json::kOmitEmpty,
                                         std::string(row.help)));
          },
          row.core->member);
    }
    return new json::Record<Config>("configbase.plain", std::move(fields));
  }();
  return *r;
}

// Besides giving positions, this map is the set of fixed keys: UnmarshalJSON, when it has no
// schema, treats a key missing here as a provider key.
const FieldOrders& ConfigOrders() {
  static const auto* o = [] {
    auto* orders = new FieldOrders;
    for (const auto& row : CoreSettings()) orders->emplace(std::string(row.key), row.file_order);
    return orders;
  }();
  return *o;
}

// Goes to the field table directly. Config's codec calls MarshalJSON, which calls this function,
// so encoding through the codec here would recurse.
std::vector<Field> StructFields(const Config& c) {
  return detail::StructFieldsOf(c, PlainRecord(), &ConfigOrders());
}

// --- Setting -----------------------------------------------------------------

Setting KeyPool(std::string key, std::string plural) {
  Setting s;
  s.key = std::move(key);
  s.plural = std::move(plural);
  s.secret = true;
  s.gate_doctor = true;
  return Placed(std::move(s));
}

Setting Scalar(std::string key) {
  Setting s;
  s.key = std::move(key);
  return Placed(std::move(s));
}

// Looks places up by s.key, so the key must be set before the call; orders already in s are
// overwritten, and changing the key later does not move the row.
Setting Placed(Setting s) {
  s.file_order = FilePlace(s.key);
  s.discovery_order = DisplayPlace(s.key);
  s.env_order = EnvPlace(s.key).value_or(kDefaultSettingOrder);
  return s;
}

std::vector<std::string> Setting::Keys(const Config& c) const {
  return MergeKeys(c.String(key), plural.empty() ? std::vector<std::string>{} : c.Strings(plural));
}

// A pool is judged after merging, so blank entries alone do not make it configured; a single value
// is judged as stored.
bool Setting::Configured(const Config& c) const {
  if (!gate_doctor) return false;
  if (!plural.empty()) return !Keys(c).empty();
  return !c.String(key).empty();
}

// The bool says whether the name belongs to this row, apart from whether storing worked. Names are
// compared exactly here, while reading a file also accepts other letter case.
std::pair<bool, Error> Setting::Set(Config& c, std::string_view name,
                                    std::string_view value) const {
  if (name == key) {
    c.SetProvider(key, std::string(value));
    return {true, Error()};
  }
  if (plural.empty() || name != plural) return {false, Error()};
  auto doc = json::Parse(value);
  if (!doc) return {true, Errorf("%s must be a JSON array of strings: %w", plural, doc.error())};
  // Null needs its own test, because decoding it into a list succeeds with an empty list and would
  // clear the stored keys.
  if (doc->IsNull()) return {true, Errorf("%s must be a JSON array of strings, not null", plural)};
  std::vector<std::string> list;
  if (Error err = json::Decode(*doc, list)) {
    return {true, Errorf("%s must be a JSON array of strings: %w", plural, err)};
  }
  c.SetProvider(plural, std::move(list));
  return {true, Error()};
}

Error Setting::ApplyEnv(Config& c, std::string_view value) const {
  if (plural.empty()) {
    c.SetProvider(key, std::string(value));
    return Error();
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    // On the last piece comma is npos, and npos - start is still more than what is left, so substr
    // takes the rest. After a trailing comma start equals the size, which substr allows and turns
    // into an empty piece.
    pieces.emplace_back(value.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::vector<std::string> keys = MergeKeys("", pieces);
  // Tested before the first store, so a refused value leaves both keys of the pool as they were.
  if (keys.empty()) return lib::base::NewError("must contain at least one non-blank key");
  std::string first = std::move(keys.front());
  keys.erase(keys.begin());
  c.SetProvider(key, std::move(first));
  // Stored even when empty: a lone key such as "solo" must also replace further keys left from an
  // earlier source.
  c.SetProvider(plural, std::move(keys));
  return Error();
}

// The order of the branches matters. A token row or a pool can be secret too, and has to be caught
// before the plain secret branch; only the last branch puts out a value.
std::vector<Field> Setting::Discovery(const Config& c) const {
  std::vector<Field> out;
  if (token) {
    std::string source = "none";
    if (resolve) source = resolve(c).second;
    // Worked out before source is moved into the next field.
    bool set = source != "none";
    out.push_back(TextField(key + "_source", std::move(source), discovery_order));
    out.push_back(BoolField(key + "_set", set, discovery_order));
  } else if (!plural.empty()) {
    auto keys = Keys(c);
    out.push_back(BoolField(key + "_set", !keys.empty(), discovery_order));
    out.push_back(IntField(plural + "_count", static_cast<int64_t>(keys.size()), discovery_order));
  } else if (secret) {
    out.push_back(BoolField(key + "_set", !c.String(key).empty(), discovery_order));
  } else {
    out.push_back(TextField(key, display ? display(c) : c.String(key), discovery_order));
  }
  return out;
}

// --- Config: schema and JSON -----------------------------------------------

namespace {

const std::vector<Setting>& EmptySchema() {
  static const auto* empty = new std::vector<Setting>;
  return *empty;
}

const std::map<std::string, int, std::less<>>& EmptyOrder() {
  static const auto* empty = new std::map<std::string, int, std::less<>>;
  return *empty;
}

// The document's members by key; of repeated keys the last one counts.
using RawMap = std::map<std::string, const json::Value*, std::less<>>;

// The raw value under `key`: the exact key, else the byte-smallest key that
// is equal under simple case folding.
const json::Value* LookupRaw(const RawMap& doc, std::string_view key) {
  if (auto it = doc.find(key); it != doc.end()) return it->second;
  for (const auto& [k, v] : doc) {
    if (json::EqualFold(k, key)) return v;  // the map runs in byte order
  }
  return nullptr;
}

// A type error again, with `key` leading its field path.
Error SettingTypeError(std::string_view key, const Error& err) {
  const auto* te = lib::base::As<json::UnmarshalTypeError>(err);
  // Other kinds of error have no field path to extend and pass through unchanged.
  if (te == nullptr) return err;
  std::string field(key);
  if (!te->field.empty()) field += "." + te->field;
  return lib::base::MakeError<json::UnmarshalTypeError>(te->value, te->type, te->offset, te->strct,
                                                        std::move(field));
}

// Reads one provider key from the document into the record.
Error DecodeSetting(Config& c, const RawMap& doc, const std::string& key, bool list) {
  const json::Value* raw = LookupRaw(doc, key);
  if (raw == nullptr) return Error();
  if (list) {
    std::vector<std::string> items;
    if (Error err = json::Decode(*raw, items)) return SettingTypeError(key, err);
    c.SetProvider(key, std::move(items));
    return Error();
  }
  // Starts from the current value because decoding null leaves a text untouched; a list, by
  // contrast, starts empty and null stores it empty.
  std::string text = c.String(key);
  if (Error err = json::Decode(*raw, text)) return SettingTypeError(key, err);
  c.SetProvider(key, std::move(text));
  return Error();
}

// Tells a JSON array from other values by its first byte after JSON whitespace. Whatever is not an
// array is then read as a text, so true or a number ends as a type error.
bool BeginsWithBracket(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n' || raw[i] == '\r')) {
    ++i;
  }
  return i < raw.size() && raw[i] == '[';
}

}  // namespace

const std::vector<Setting>& Config::Schema() const {
  return schema_ ? *schema_ : EmptySchema();
}

// An attached but empty schema counts as none, so reading and writing then keep unknown keys.
bool Config::HasSchema() const {
  return schema_ && !schema_->empty();
}

const std::map<std::string, int, std::less<>>& Config::ProviderOrder() const {
  return provider_order_ ? *provider_order_ : EmptyOrder();
}

Config Config::WithSettings(std::vector<Setting> settings) const {
  Config out = *this;
  for (const auto& s : settings) {
    // Asks whether the key is present, not whether it has text: a stored "" is a choice and keeps
    // the default out.
    if (!s.default_value.empty() && out.provider_settings.Find(s.key) == nullptr) {
      out.SetProvider(s.key, s.default_value);
    }
  }
  out.schema_ = std::make_shared<const std::vector<Setting>>(std::move(settings));
  return out;
}

Result<std::string> Config::MarshalJSON() const {
  std::vector<Field> fields = StructFields(*this);
  // With a schema only its rows are written, so a stored provider key without a row is left out of
  // the text.
  if (HasSchema()) {
    for (const auto& row : *schema_) {
      std::string text = String(row.key);
      if (row.always || !text.empty()) fields.push_back(TextField(row.key, text, row.file_order));
      if (!row.plural.empty()) {
        auto list = Strings(row.plural);
        if (!list.empty()) fields.push_back(ListField(row.plural, list, row.file_order));
      }
    }
  } else {
    for (const auto& [key, value] : provider_settings) {
      if (const auto* s = std::get_if<std::string>(&value)) {
        fields.push_back(TextField(key, *s, kDefaultSettingOrder));
      } else {
        fields.push_back(
            ListField(key, std::get<std::vector<std::string>>(value), kDefaultSettingOrder));
      }
    }
    // Remembered positions override the order of fixed keys too, so a document that put limit
    // before backend is written back that way. Keys it did not name keep the order they have.
    const auto& positions = ProviderOrder();
    for (auto& f : fields) {
      if (auto it = positions.find(f.name); it != positions.end()) f.order = it->second;
    }
  }
  return MarshalFields(std::move(fields));
}

Error Config::UnmarshalJSON(std::string_view data) {
  auto parsed = json::Parse(data);
  if (!parsed) return parsed.error();
  const json::Value& doc = *parsed;
  if (!doc.IsNull() && !doc.IsObject()) {
    return lib::base::MakeError<json::UnmarshalTypeError>(
        json::DecodeContext::Describe(doc),
        json::TypeDesc{json::TypeKind::Map, "map[string]json.RawMessage"},
        json::DecodeContext::ErrorOffset(doc), "", "");
  }

  RawMap raw;
  // The map points into parsed, which has to outlive it.
  for (const auto& m : doc.Members()) raw.insert_or_assign(m.key, &m.value);

  json::DecodeContext ctx;
  PlainRecord().Decode(doc, *this, ctx);
  if (ctx.error()) return ctx.error();

  if (HasSchema()) {
    for (const auto& row : *schema_) {
      if (Error err = DecodeSetting(*this, raw, row.key, false)) return err;
      if (!row.plural.empty()) {
        if (Error err = DecodeSetting(*this, raw, row.plural, true)) return err;
      }
    }
    return Error();
  }

  // Without a schema every key that is not a fixed key is kept as it is
  // written, and the document's key order is remembered for writing back.
  const auto& fixed = ConfigOrders();
  std::vector<std::string> seen;
  for (const auto& m : doc.Members()) {
    if (fixed.contains(m.key)) continue;
    // A repeated key is decoded once, since raw already holds its last value.
    if (std::find(seen.begin(), seen.end(), m.key) != seen.end()) continue;
    seen.push_back(m.key);
    const json::Value* value = raw.at(m.key);
    bool list = BeginsWithBracket(value->Raw());
    if (Error err = DecodeSetting(*this, raw, m.key, list)) return err;
  }
  auto positions = std::make_shared<std::map<std::string, int, std::less<>>>();
  for (const auto& m : doc.Members()) {
    // The size is read before the key can be added: for keys a, b, a it gives 0, 1 and 2, so b
    // stays at 1 and a ends at 2.
    int at = static_cast<int>(positions->size());  // a repeated key moves to the later place
    (*positions)[m.key] = at;
  }
  // Replaced only after the provider keys have been read, so a failure among them keeps the
  // earlier order.
  provider_order_ = std::move(positions);
  return Error();
}

}  // namespace quarn::settings

namespace quarn::lib::json {

void Codec<settings::Config>::Decode(const Value& v, settings::Config& out, DecodeContext& ctx) {
  std::string text = v.Raw().empty() ? v.Compact() : std::string(v.Raw());
  Error err = out.UnmarshalJSON(text);
  if (const auto* te = base::As<UnmarshalTypeError>(err)) {
    // Offsets from UnmarshalJSON count from the start of this value. Adding the value's own offset
    // makes them count in the enclosing document: 4 inside a value at 10 becomes 14.
    ctx.TypeError(te->value, te->type, static_cast<int64_t>(v.Offset()) + te->offset);
  }
}

void Codec<settings::Config>::Encode(Writer& w, const settings::Config& c) {
  auto text = c.MarshalJSON();
  if (!text) {
    w.SetError(text.error());
    // Null fills the value's place in the output; the error set before it is what reports the
    // failure.
    w.Null();
    return;
  }
  w.Raw(*text);
}

}  // namespace quarn::lib::json
