// Package-internal pieces of config, declared here for the tests.
//
// Thread safety: the tables are built on first use and never changed after.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"
#include "lib/json/json.h"

namespace quarn::config {

// The environment table: every setting with a variable of its own (not
// manual_env), sorted stably by env_order. Built on first use and never
// changed after.
const std::vector<const settings::Setting*>& envSpecs();

// A setting's current value as Override::previous records it: empty for a
// secret, a core value as coreText, a provider's text otherwise.
std::string previousText(const Config& c, const settings::Setting& row);

// Stores a variable's text as the row reads it (a core row through its
// check, a provider row through ApplyEnv); on failure nothing changes.
Error applyVariable(const settings::Setting& row, Config& c, std::string_view value);

// Applies every set, non-empty variable of the table in env to cfg. A rejected
// variable leaves its key as it was, is reported as "VAR: reason" and does
// not stop the others; the failures are joined in table order.
std::pair<std::vector<Override>, Error> applyEnv(Config& cfg, const lib::base::Environment& env);

// The text split at ",", pieces trimmed, empty pieces dropped.
std::vector<std::string> splitCommaList(std::string_view s);

// The variables that hold secrets: every secret setting's, those without a
// variable of their own too. Built on first use
// and never changed after.
const std::set<std::string>& secretEnvVars();

// The checks of the rows marked file_checked over a decoded file, one check
// at a time: each value that fails is reported as "key: reason" and set back
// to its default; a backend that passes is kept trimmed.
std::vector<Error> checkFileSettings(Config& cfg);

// A core value as text: the text, the number, the duration as written, or
// the list joined with commas; empty for a JSON-valued member.
std::string coreText(const Config& c, const settings::Setting& row);

// The detail text of a decoding failure of the file's bytes.
std::string decodeErrorDetail(std::string_view data, const Error& err);
// The decoder's field path with "~1" read as "/" and "~0" as "~".
std::string fieldPath(std::string_view path);
// The wording of the type a value should have had.
std::string expectedType(const lib::json::TypeDesc* type);
// The wording of the JSON value found, from the decoder's description.
std::string jsonKind(std::string_view desc);
// Line and column (bytes, 1-based) of a byte offset in data.
std::pair<int, int> position(std::string_view data, int64_t offset);

}  // namespace quarn::config
