/*
 * Derives JSON Schemas from C++ type descriptions and checks JSON against a schema, either as a
 * finished tree or while it is being written. SchemaForType walks a type with Generator, and
 * SetDescriptions then edits the properties of such a schema. Validate walks schema and value
 * together through Validator, while WriteValidator takes the writer's events and keeps a stack
 * with one frame per open container. Both checkers share CheckType, ForMember and CheckObjectEnd,
 * so their rules and messages agree. WriteValidator keeps its first error and ignores later
 * events, so Err is to be asked after the last one.
 */
#include "lib/mcp/schema.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "lib/base/format.h"

namespace quarn::lib::mcp {

namespace {

using json::Member;
using json::TypeKind;
using json::Value;

Value TypeName(std::string_view t) {
  return Value::MakeString(std::string(t));
}

Value NullableType(std::string_view t) {
  return Value::MakeArray({Value::MakeString("null"), Value::MakeString(std::string(t))});
}

// Generation recurses along the C++ type, never along input; `path` holds
// the records being expanded so that a record containing itself is refused
// instead of expanding forever.
class Generator {
 public:
  // The switch has no default, so a kind not listed drops out of it to the error that names the
  // type. A failure in an element type is passed up unchanged.
  base::Result<Value> Type(const json::TypeDesc& t) {
    switch (t.kind) {
      case TypeKind::Bool:
        return Object({{"type", TypeName("boolean")}});
      case TypeKind::Int:
      case TypeKind::Uint:
        return Object({{"type", TypeName("integer")}});
      case TypeKind::Float:
        return Object({{"type", TypeName("number")}});
      case TypeKind::String:
        return Object({{"type", TypeName("string")}});
      case TypeKind::Any:
        // An empty schema has no type keyword, so CheckType lets anything through, null included.
        return Value::MakeObject();
      case TypeKind::Slice: {
        auto items = Type(*t.elem());
        if (!items) return items;
        // A list may also be null: a list of strings gives type ["null", "array"] with items of
        // type "string".
        return Object({{"type", NullableType("array")}, {"items", std::move(*items)}});
      }
      case TypeKind::Map: {
        auto elem = Type(*t.elem());
        if (!elem) return elem;
        // Keys are free here: with no properties keyword, ForMember sends every member to
        // additionalProperties, the element's schema.
        return Object({{"type", TypeName("object")}, {"additionalProperties", std::move(*elem)}});
      }
      case TypeKind::Pointer: {
        auto elem = Type(*t.elem());
        if (!elem) return elem;
        // An integer's "integer" becomes ["null", "integer"]; a pointer to a list already admits
        // null and stays as it is.
        MakeNullable(*elem);
        return elem;
      }
      case TypeKind::Struct:
        return Record(t);
    }
    return base::Fail(base::Errorf("unsupported type %s", t.name));
  }

 private:
  static Value Object(std::vector<Member> members) { return Value::MakeObject(std::move(members)); }

  // A type, or a list of types, gains "null" in front.
  static void MakeNullable(Value& schema) {
    for (Member& m : schema.MutableMembers()) {
      if (m.key != "type") continue;
      if (m.value.IsString()) {
        m.value = NullableType(m.value.AsString());
      } else if (m.value.IsArray()) {
        const auto& items = m.value.Items();
        bool has = std::any_of(items.begin(), items.end(),
                               [](const Value& v) { return v.AsString() == "null"; });
        if (!has) m.value.MutableItems().insert(m.value.MutableItems().begin(), TypeName("null"));
      }
      return;
    }
    // No type constraint (a raw value): null is allowed already.
  }

  base::Result<Value> Record(const json::TypeDesc& t) {
    // path_ holds only the records still open, so two sibling fields of one record type are fine,
    // while a record A holding a list of A meets its own name here and fails.
    if (std::find(path_.begin(), path_.end(), t.name) != path_.end()) {
      return base::Fail(base::Errorf("cycle detected for type %s", t.name));
    }
    path_.push_back(t.name);
    std::vector<Member> props;
    std::vector<Value> required;
    auto err = AddFields(*t.record(), props, required, {});
    // Popped before the error is looked at, so that path_ is balanced on failure too.
    path_.pop_back();
    if (err) return base::Fail(err);
    std::vector<Member> out;
    out.push_back({"type", TypeName("object")});
    out.push_back({"properties", Value::MakeObject(std::move(props))});
    if (!required.empty()) out.push_back({"required", Value::MakeArray(std::move(required))});
    // Closes the record: ForMember reports a member that is not among the properties as
    // unexpected.
    out.push_back({"additionalProperties", Value::MakeBool(false)});
    return Value::MakeObject(std::move(out));
  }

  // Adds the record's fields; an embedded record's fields take its place,
  // except those that an outer field of the same name hides.
  base::Error AddFields(const json::RecordInfo& rec, std::vector<Member>& props,
                        std::vector<Value>& required, const std::vector<std::string>& hidden) {
    // Names are gathered before any field is expanded, so an outer field hides an embedded one
    // even when it is declared later. With an outer id and an embedded record of id and name, id
    // comes from the outer record and name from the embedded one. This level's own fields are
    // tested against hidden, not outer, or each would hide itself.
    std::vector<std::string> outer = hidden;
    for (const auto& f : rec.fields)
      if (!f.embedded) outer.push_back(f.name);
    for (const auto& f : rec.fields) {
      if (f.embedded) {
        const json::TypeDesc* inner = f.type();
        if (inner->kind != TypeKind::Struct) {
          return base::Errorf("embedded field %s of %s is not a record", f.name, rec.name);
        }
        // Embedded records are expanded here without going through Record, so the cycle check and
        // the push and pop on path_ are repeated.
        if (std::find(path_.begin(), path_.end(), inner->name) != path_.end()) {
          return base::Errorf("cycle detected for type %s", inner->name);
        }
        path_.push_back(inner->name);
        auto err = AddFields(*inner->record(), props, required, outer);
        path_.pop_back();
        if (err) return err;
        continue;
      }
      if (std::find(hidden.begin(), hidden.end(), f.name) != hidden.end()) continue;
      auto s = Type(*f.type());
      if (!s) return s.error();
      if (!f.description.empty()) s->Add("description", Value::MakeString(f.description));
      props.push_back({f.name, std::move(*s)});
      // A field that may be left out when empty cannot be required, or output without it would
      // fail validation.
      if (!f.omitempty) required.push_back(Value::MakeString(f.name));
    }
    return {};
  }

  // Names of the records being expanded, outermost first; empty again once a top-level Type call
  // returns.
  std::vector<std::string> path_;
};

// ---------------------------------------------------------------------------
// Validation

// The JSON Schema type name of an instance of kind `kind` (with its
// literal for a number); integral numbers are "integer".
std::string InstanceType(json::Kind kind, std::string_view literal) {
  switch (kind) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "boolean";
    case json::Kind::String:
      return "string";
    case json::Kind::Array:
      return "array";
    case json::Kind::Object:
      return "object";
    case json::Kind::Number:
      break;
  }
  // Plain digits are settled without a double, so large integers lose no precision. Otherwise the
  // value decides: 1.0 and 1e3 are "integer", 1.5 is "number".
  if (literal.find_first_of(".eE") == std::string_view::npos) return "integer";
  auto d = Value::MakeNumber(std::string(literal)).AsDouble();
  if (d && std::isfinite(*d) && std::floor(*d) == *d) return "integer";
  return "number";
}

// Works one way only: 3 satisfies "number", but 1.5 does not satisfy "integer".
bool TypeMatches(std::string_view want, std::string_view have) {
  return want == have || (want == "number" && have == "integer");
}

// An instance as shown in messages: strings as they are, others as JSON.
std::string Show(const Value& v) {
  return v.IsString() ? v.AsString() : v.Compact(false);
}

std::string QuoteList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += base::Quote(names[i]);
  }
  return out + "]";
}

const Value* Keyword(const Value& schema, std::string_view key) {
  return schema.FindExact(key);
}

base::Error Fail(const std::string& where, std::string what) {
  return base::NewError("validating " + where + ": " + what);
}

// Places are paths in the schema, not in the instance. "root" stands for the empty path, so
// "properties" below it gives "/properties", and a list's items all share one place without an
// index.
std::string Child(const std::string& where, std::string_view key) {
  std::string base = where == "root" ? "" : where;
  return base + "/" + std::string(key);
}

std::string ItemsWhere(const std::string& where) {
  return where == "root" ? "/items" : where + "/items";
}

// The failure of the type keyword for an instance of type `have`; shown
// is the instance as a message shows it.
base::Error CheckType(const Value& schema, const std::string& have, std::string_view shown,
                      const std::string& where) {
  const Value* t = Keyword(schema, "type");
  if (!t) return {};
  if (t->IsString()) {
    if (!TypeMatches(t->AsString(), have))
      return Fail(where,
                  base::Sprintf("type: %s has type %q, want %q", shown, have, t->AsString()));
  } else if (t->IsArray()) {
    std::string joined;
    bool ok = false;
    // Goes through the whole list even after a match, since joined has to name every allowed type
    // if none fits.
    for (const Value& w : t->Items()) {
      joined += (joined.empty() ? "" : ", ") + w.AsString();
      ok = ok || TypeMatches(w.AsString(), have);
    }
    if (!ok)
      return Fail(where,
                  base::Sprintf("type: %s has type %q, want one of %q", shown, have, joined));
  }
  return {};
}

// Whether the type keyword turns down an instance of type `have`.
bool TypeRefused(const Value& schema, const std::string& have) {
  // The empty text and the place would only show in the message, which is dropped here.
  return static_cast<bool>(CheckType(schema, have, "", "root"));
}

// Where a member's value is checked: the schema it is checked against (null:
// none) and its place, or the key's addition to the unexpected list.
struct MemberSchema {
  const Value* schema = nullptr;
  std::string where;
  bool unexpected = false;
};

// A named property wins over additionalProperties. Without either keyword the member goes
// unchecked; additionalProperties false marks it unexpected, true accepts it unchecked, and a
// schema there applies to its value.
MemberSchema ForMember(const Value& schema, std::string_view key, const std::string& where) {
  const Value* props = Keyword(schema, "properties");
  if (const Value* ps = props ? props->FindExact(key) : nullptr)
    return {ps, Child(where, "properties") + "/" + std::string(key), false};
  const Value* extra = Keyword(schema, "additionalProperties");
  if (!extra) return {};
  if (extra->IsBool()) return {nullptr, {}, !extra->AsBool()};
  return {extra, Child(where, "additionalProperties"), false};
}

// The checks of an object made once its members are known: the unexpected
// members, then the missing required ones.
base::Error CheckObjectEnd(const Value& schema, std::vector<std::string> unexpected,
                           const std::function<bool(std::string_view)>& has,
                           const std::string& where) {
  if (!unexpected.empty()) {
    // Sorting makes the message independent of member order and puts equal names side by side,
    // which std::unique needs to list a repeated key once.
    std::sort(unexpected.begin(), unexpected.end());
    unexpected.erase(std::unique(unexpected.begin(), unexpected.end()), unexpected.end());
    return Fail(where, "unexpected additional properties " + QuoteList(unexpected));
  }
  if (const Value* req = Keyword(schema, "required")) {
    std::vector<std::string> missing;
    for (const Value& r : req->Items()) {
      if (!has(r.AsString())) missing.push_back(r.AsString());
    }
    if (!missing.empty()) return Fail(where, "required: missing properties: " + QuoteList(missing));
  }
  return {};
}

// Recurses along the schema, which bounds the depth: instance values below
// a schema without nested keywords are not visited.
class Validator {
 public:
  base::Error Check(const Value& schema, const Value& v, const std::string& where) {
    if (!schema.IsObject()) return {};
    std::string have = InstanceType(v.kind(), v.NumberText());
    // The type is tested first without a text, so that Show, which may write out a whole
    // container, runs only for a failure.
    if (TypeRefused(schema, have)) return CheckType(schema, have, Show(v), where);
    if (v.IsObject()) {
      if (auto e = CheckObject(schema, v, where)) return e;
    }
    if (v.IsArray()) {
      if (const Value* items = Keyword(schema, "items")) {
        for (const Value& item : v.Items()) {
          if (auto e = Check(*items, item, ItemsWhere(where))) return e;
        }
      }
    }
    return {};
  }

 private:
  base::Error CheckObject(const Value& schema, const Value& v, const std::string& where) {
    std::vector<std::string> unexpected;
    for (const Member& m : v.Members()) {
      MemberSchema ms = ForMember(schema, m.key, where);
      // Only collected here and reported after the loop, so a bad value in a later member is
      // reported ahead of an unexpected key seen earlier.
      if (ms.unexpected) unexpected.push_back(m.key);
      if (!ms.schema) continue;
      if (auto e = Check(*ms.schema, m.value, ms.where)) return e;
    }
    return CheckObjectEnd(
        schema, std::move(unexpected), [&v](std::string_view k) { return v.FindExact(k); }, where);
  }
};

}  // namespace

base::Result<json::Value> SchemaForType(const json::TypeDesc& type) {
  // A fresh generator for each call, so path_ starts out empty.
  Generator g;
  return g.Type(type);
}

base::Error SetDescriptions(json::Value& schema,
                            const std::map<std::string, std::string>& descriptions) {
  json::Value* props = nullptr;
  for (Member& m : schema.MutableMembers()) {
    if (m.key == "properties") props = &m.value;
  }
  // Descriptions go in by key order, and an unknown key stops the loop with the earlier ones
  // already set. The props pointer stays valid because only members inside a single property are
  // added or replaced.
  for (const auto& [key, text] : descriptions) {
    Member* prop = nullptr;
    if (props) {
      for (Member& m : props->MutableMembers()) {
        if (m.key == key) prop = &m;
      }
    }
    if (!prop) return base::Errorf("no property %q to describe", key);
    bool set = false;
    for (Member& m : prop->value.MutableMembers()) {
      // Replaces a description that came from the field itself instead of adding a second member
      // of that name.
      if (m.key == "description") {
        m.value = Value::MakeString(text);
        set = true;
      }
    }
    if (!set) prop->value.Add("description", Value::MakeString(text));
  }
  return {};
}

base::Error Validate(const json::Value& schema, const json::Value& instance) {
  Validator v;
  return v.Check(schema, instance, "root");
}

// One open container of the value being written.
struct WriteValidator::Frame {
  json::Kind kind = json::Kind::Object;
  const Value* schema = nullptr;  // null: nothing inside is checked
  std::string where;
  bool type_refused = false;      // reported with the container's text at its end
  std::vector<std::string> keys;  // an object's members so far
  std::vector<std::string> unexpected;
  MemberSchema next;  // an object's member after its key
};

WriteValidator::WriteValidator(const json::Value& schema) : schema_(schema) {}
// Defined here because Frame is complete only in this file, and destroying the frames needs the
// complete type.
WriteValidator::~WriteValidator() = default;

// Gives the schema and place of the value about to be written and uses up that position, so it
// must run once per value. A second top-level value sets err_, which is why Scalar and Raw test
// err_ again afterwards.
std::pair<const Value*, std::string> WriteValidator::Place() {
  if (frames_.empty()) {
    if (started_) err_ = base::NewError("validating root: more than one value written");
    started_ = true;
    return {&schema_, "root"};
  }
  Frame& f = frames_.back();
  if (f.kind == json::Kind::Array) {
    const Value* items = f.schema && !f.type_refused ? Keyword(*f.schema, "items") : nullptr;
    return {items, items ? ItemsWhere(f.where) : std::string()};
  }
  MemberSchema next = std::move(f.next);
  // Moving leaves the raw schema pointer as it was, so the reset is what keeps a member's schema
  // from serving twice.
  f.next = {};
  return {next.schema, std::move(next.where)};
}

void WriteValidator::Begin(json::Kind kind) {
  if (err_) return;
  auto [schema, where] = Place();
  Frame f;
  f.kind = kind;
  f.where = std::move(where);
  if (schema && schema->IsObject()) {
    f.schema = schema;
    // The kind is known now but the container's text is not, so the refusal is only noted, and End
    // reports it. Until then nothing inside is checked.
    f.type_refused = TypeRefused(*schema, InstanceType(kind, {}));
  }
  // Pushed even when no schema applies, so that each End pops the frame of its own Begin.
  frames_.push_back(std::move(f));
}

void WriteValidator::Key(std::string_view key) {
  if (err_ || frames_.empty()) return;
  Frame& f = frames_.back();
  // next stays empty in this case, so Place finds no schema for the member's value.
  if (!f.schema || f.type_refused) return;
  f.keys.emplace_back(key);
  f.next = ForMember(*f.schema, key, f.where);
  if (f.next.unexpected) f.unexpected.emplace_back(key);
}

void WriteValidator::End(std::string_view text) {
  if (err_ || frames_.empty()) return;
  Frame f = std::move(frames_.back());
  frames_.pop_back();
  if (!f.schema) return;
  std::string have = InstanceType(f.kind, {});
  if (f.type_refused) {
    // Runs the same check that Begin did, now with the text the message shows.
    err_ = CheckType(*f.schema, have, text, f.where);
    return;
  }
  if (f.kind != json::Kind::Object) return;
  // The lookup below is a binary search, which needs the keys in order.
  std::sort(f.keys.begin(), f.keys.end());
  err_ = CheckObjectEnd(
      *f.schema, std::move(f.unexpected),
      [&f](std::string_view k) { return std::binary_search(f.keys.begin(), f.keys.end(), k); },
      f.where);
}

void WriteValidator::Scalar(json::Kind kind, std::string_view text) {
  if (err_) return;
  auto [schema, where] = Place();
  if (err_ || !schema || !schema->IsObject()) return;
  // The type keyword is the only one here that concerns a scalar. For a number, text is also the
  // literal that tells integers from other numbers.
  err_ = CheckType(*schema, InstanceType(kind, text), text, where);
}

void WriteValidator::Raw(std::string_view text) {
  if (err_) return;
  auto [schema, where] = Place();
  if (err_ || !schema) return;
  // A raw value arrives whole, so it is parsed and handed to Validator, with where carrying on the
  // place reached so far. Where no schema applies, the text is not parsed.
  auto v = json::Parse(text);
  if (!v) {
    err_ = base::Errorf("validating %s: %w", where, v.error());
    return;
  }
  Validator check;
  err_ = check.Check(*schema, *v, where);
}

base::Error WriteValidator::Err() const {
  if (err_) return err_;
  // Catches a writer that produced nothing or left a container open. The error is not stored, so
  // asking in the middle of a value does not stop later checks.
  if (!started_ || !frames_.empty())
    return base::NewError("validating root: no whole value written");
  return {};
}

}  // namespace quarn::lib::mcp
