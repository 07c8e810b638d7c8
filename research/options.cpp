/*
 * Saturates 64-bit values at int's limits, so 5000000000 becomes INT_MAX, not a wrapped number.
 */
#include "research/options.h"

#include <algorithm>
#include <climits>

namespace quarn::research {

int ClampInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace quarn::research
