#include "lib/json/json.h"

namespace quarn::lib::json {}  // namespace quarn::lib::json
