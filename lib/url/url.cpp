#include "lib/url/url.h"

namespace quarn::lib::url {

Result<URL> Parse(std::string_view) {
  return Fail(base::NewError("not implemented"));
}

}  // namespace quarn::lib::url
