// Values of the front matter that opens a printed page: the "key: value"
// lines between two "---" lines, which readers load as YAML.
//
// yamlValue gives a value as YAML writes it so that a YAML reader loads the
// same string back: plain when that already holds (most titles and every
// ordinary URL), otherwise double-quoted with escapes. A value needs quotes
// when it is empty, has leading or trailing blanks, holds a line break, a
// tab or another control character, starts with an indicator character, holds ": " or
// " #" or ends with ":", or would load as another type (null, a boolean, a
// number, a date).
//
// Thread safety: a pure function, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarn::cmd {

std::string yamlValue(std::string_view v);

}  // namespace quarn::cmd
