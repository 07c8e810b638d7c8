#include "lib/re/re.h"

#include <re2/re2.h>

namespace quarn::lib::re {

Result<Regexp> Compile(std::string_view) {
  return Fail(base::NewError("not implemented"));
}

}  // namespace quarn::lib::re
