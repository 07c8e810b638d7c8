// JSON Schemas derived from record field tables, and the validator that
// checks tool arguments and tool results against them.
//
// The schema of a record is {"type":"object","properties":{...},
// "required":[...],"additionalProperties":false}: properties in field order,
// each with the field's description when it has one; `required` lists the
// fields that are not omitted when empty and is left out when there are none;
// embedded records are flattened in place and nested records are inlined.
// Lists are {"type":["null","array"],"items":...}, optional values their
// element's type or null, maps {"type":"object","additionalProperties":...}.
//
// The validator understands the keywords the generator writes (type,
// properties, additionalProperties, required, items; descriptions are
// ignored) and reports the first failure as "validating <where>: <what>",
// where <where> is "root" or the JSON pointer of the failing schema.
//
// Thread safety: schema generation and Validate keep no state (record
// schemas come from the field tables, built once and only read), so they
// may run on any thread; a schema they return is a plain Value. A
// WriteValidator serves one value on one thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/json/json.h"

namespace quarn::lib::mcp {

// The schema of a type described by the JSON codecs. Records that contain
// themselves cannot be expressed without references and fail.
base::Result<json::Value> SchemaForType(const json::TypeDesc& type);

// The schema of record type T.
template <class T>
base::Result<json::Value> SchemaFor() {
  static_assert(json::detail::HasRecord<T>, "schemas are derived from records with a field table");
  return SchemaForType(*json::TypeOf<T>());
}

// Replaces the descriptions of top-level properties of an object schema.
// Every key must name an existing property; the first that does not fails
// and leaves the schema partly changed.
base::Error SetDescriptions(json::Value& schema,
                            const std::map<std::string, std::string>& descriptions);

// The schema of record T with some top-level descriptions replaced. Fails
// when the schema cannot be generated or an override names no property; the
// message names the record.
template <class T>
base::Result<json::Value> InputSchema(const std::map<std::string, std::string>& descriptions) {
  auto s = SchemaFor<T>();
  const std::string& name = json::TypeOf<T>()->name;
  if (!s) return base::Fail(base::Errorf("schema for %s: %w", name, s.error()));
  if (base::Error e = SetDescriptions(*s, descriptions)) {
    return base::Fail(base::Errorf("schema for %s: %w", name, e));
  }
  return s;
}

// Checks `instance` against `schema`; no error when it conforms.
base::Error Validate(const json::Value& schema, const json::Value& instance);

// Validate for a value as a json::Writer writes it, without reading the text
// back: set as the writer's observer, it checks each part as it is written
// and Err gives the first failure, worded as Validate words it, once the
// value is complete. Members of an object are checked as they come; its
// unexpected and missing members when it ends. One value per validator;
// not safe for concurrent use. The schema must outlive it.
class WriteValidator final : public json::WriteObserver {
 public:
  explicit WriteValidator(const json::Value& schema);
  ~WriteValidator() override;

  void Begin(json::Kind kind) override;
  void Key(std::string_view key) override;
  void End(std::string_view text) override;
  void Scalar(json::Kind kind, std::string_view text) override;
  void Raw(std::string_view json) override;

  // No error when exactly one value conforming to the schema was written.
  base::Error Err() const;

 private:
  struct Frame;
  // The schema and place of the value that starts now (null: unchecked).
  std::pair<const json::Value*, std::string> Place();

  const json::Value& schema_;
  std::vector<Frame> frames_;
  bool started_ = false;
  base::Error err_;
};

}  // namespace quarn::lib::mcp
