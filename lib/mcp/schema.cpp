#include "lib/mcp/schema.h"

#include <algorithm>
#include <cmath>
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
        return Value::MakeObject();
      case TypeKind::Slice: {
        auto items = Type(*t.elem());
        if (!items) return items;
        return Object({{"type", NullableType("array")}, {"items", std::move(*items)}});
      }
      case TypeKind::Map: {
        auto elem = Type(*t.elem());
        if (!elem) return elem;
        return Object({{"type", TypeName("object")}, {"additionalProperties", std::move(*elem)}});
      }
      case TypeKind::Pointer: {
        auto elem = Type(*t.elem());
        if (!elem) return elem;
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
    if (std::find(path_.begin(), path_.end(), t.name) != path_.end()) {
      return base::Fail(base::Errorf("cycle detected for type %s", t.name));
    }
    path_.push_back(t.name);
    std::vector<Member> props;
    std::vector<Value> required;
    auto err = AddFields(*t.record(), props, required, {});
    path_.pop_back();
    if (err) return base::Fail(err);
    std::vector<Member> out;
    out.push_back({"type", TypeName("object")});
    out.push_back({"properties", Value::MakeObject(std::move(props))});
    if (!required.empty()) out.push_back({"required", Value::MakeArray(std::move(required))});
    out.push_back({"additionalProperties", Value::MakeBool(false)});
    return Value::MakeObject(std::move(out));
  }

  // Adds the record's fields; an embedded record's fields take its place,
  // except those that an outer field of the same name hides.
  base::Error AddFields(const json::RecordInfo& rec, std::vector<Member>& props,
                        std::vector<Value>& required, const std::vector<std::string>& hidden) {
    std::vector<std::string> outer = hidden;
    for (const auto& f : rec.fields)
      if (!f.embedded) outer.push_back(f.name);
    for (const auto& f : rec.fields) {
      if (f.embedded) {
        const json::TypeDesc* inner = f.type();
        if (inner->kind != TypeKind::Struct) {
          return base::Errorf("embedded field %s of %s is not a record", f.name, rec.name);
        }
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
      if (!f.omitempty) required.push_back(Value::MakeString(f.name));
    }
    return {};
  }

  std::vector<std::string> path_;
};

// ---------------------------------------------------------------------------
// Validation

// The JSON Schema type name of an instance; integral numbers are "integer".
std::string InstanceType(const Value& v) {
  switch (v.kind()) {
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
  std::string_view lit = v.NumberText();
  if (lit.find_first_of(".eE") == std::string_view::npos) return "integer";
  auto d = v.AsDouble();
  if (d && std::isfinite(*d) && std::floor(*d) == *d) return "integer";
  return "number";
}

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

// Recurses along the schema, which bounds the depth: instance values below
// a schema without nested keywords are not visited.
class Validator {
 public:
  base::Error Check(const Value& schema, const Value& v, const std::string& where) {
    if (!schema.IsObject()) return {};
    if (const Value* t = Keyword(schema, "type")) {
      std::string have = InstanceType(v);
      if (t->IsString()) {
        if (!TypeMatches(t->AsString(), have)) {
          return Fail(where,
                      base::Sprintf("type: %s has type %q, want %q", Show(v), have, t->AsString()));
        }
      } else if (t->IsArray()) {
        std::vector<std::string> wants;
        bool ok = false;
        for (const Value& w : t->Items()) {
          wants.push_back(w.AsString());
          ok = ok || TypeMatches(w.AsString(), have);
        }
        if (!ok) {
          std::string joined;
          for (size_t i = 0; i < wants.size(); ++i) joined += (i ? ", " : "") + wants[i];
          return Fail(where,
                      base::Sprintf("type: %s has type %q, want one of %q", Show(v), have, joined));
        }
      }
    }
    if (v.IsObject()) {
      if (auto e = CheckObject(schema, v, where)) return e;
    }
    if (v.IsArray()) {
      if (const Value* items = Keyword(schema, "items")) {
        for (const Value& item : v.Items()) {
          if (auto e = Check(*items, item, where == "root" ? "/items" : where + "/items")) return e;
        }
      }
    }
    return {};
  }

 private:
  static base::Error Fail(const std::string& where, std::string what) {
    return base::NewError("validating " + where + ": " + what);
  }

  static std::string Child(const std::string& where, std::string_view key) {
    std::string base = where == "root" ? "" : where;
    return base + "/" + std::string(key);
  }

  base::Error CheckObject(const Value& schema, const Value& v, const std::string& where) {
    const Value* props = Keyword(schema, "properties");
    const Value* extra = Keyword(schema, "additionalProperties");
    std::vector<std::string> unexpected;
    for (const Member& m : v.Members()) {
      const Value* ps = props ? props->FindExact(m.key) : nullptr;
      if (ps) {
        if (auto e = Check(*ps, m.value, Child(where, "properties") + "/" + m.key)) return e;
        continue;
      }
      if (!extra) continue;
      if (extra->IsBool()) {
        if (!extra->AsBool()) unexpected.push_back(m.key);
        continue;
      }
      if (auto e = Check(*extra, m.value, Child(where, "additionalProperties"))) return e;
    }
    if (!unexpected.empty()) {
      std::sort(unexpected.begin(), unexpected.end());
      unexpected.erase(std::unique(unexpected.begin(), unexpected.end()), unexpected.end());
      return Fail(where, "unexpected additional properties " + QuoteList(unexpected));
    }
    if (const Value* req = Keyword(schema, "required")) {
      std::vector<std::string> missing;
      for (const Value& r : req->Items()) {
        if (!v.FindExact(r.AsString())) missing.push_back(r.AsString());
      }
      if (!missing.empty())
        return Fail(where, "required: missing properties: " + QuoteList(missing));
    }
    return {};
  }
};

}  // namespace

base::Result<json::Value> SchemaForType(const json::TypeDesc& type) {
  Generator g;
  return g.Type(type);
}

base::Error SetDescriptions(json::Value& schema,
                            const std::map<std::string, std::string>& descriptions) {
  json::Value* props = nullptr;
  for (Member& m : schema.MutableMembers()) {
    if (m.key == "properties") props = &m.value;
  }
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

}  // namespace quarn::lib::mcp
