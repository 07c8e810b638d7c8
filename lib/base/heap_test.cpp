#include "lib/base/heap.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quarn::lib::base {
namespace {

// Whatever the size and what the string held, the room is there and the
// bytes are kept; a large buffer filled to the end reads back unchanged.
TEST(ReserveLarge, KeepsTheBytesAndGivesTheRoom) {
  for (size_t n : {size_t{0}, size_t{10}, kLargeBuffer - 1, kLargeBuffer, size_t{2} << 20,
                   (size_t{2} << 20) + 1, (size_t{5} << 20) + 3}) {
    for (const std::string& held : {std::string(), std::string("abc"), std::string(70000, 'q')}) {
      std::string s = held;
      ReserveLarge(s, n);
      EXPECT_GE(s.capacity(), n) << n;
      EXPECT_EQ(s, held) << n;
    }
  }
  std::string big = "head";
  ReserveLarge(big, 3 << 20);
  const size_t cap = big.capacity();
  while (big.size() < (size_t{3} << 20)) big += static_cast<char>('a' + big.size() % 26);
  EXPECT_EQ(big.capacity(), cap);  // filled within the room, no move
  EXPECT_EQ(big.substr(0, 4), "head");
  for (size_t i = 4; i < big.size(); i += 4099)
    ASSERT_EQ(big[i], static_cast<char>('a' + i % 26)) << i;
}

// Once large blocks have come and gone, the allocator serves the next ones
// from its heap; a buffer that is not a mapping of its own then holds only
// the room asked for.
TEST(ReserveLarge, BufferFromTheHeapTakesOnlyTheRoomAskedFor) {
  { std::string gone(16 << 20, 'x'); }
  const size_t n = (size_t{3} << 20) + 5;
  std::string s = "held";
  ReserveLarge(s, n);
  EXPECT_EQ(s, "held");
  const auto at = reinterpret_cast<uintptr_t>(s.data());
  if ((at & ((size_t{2} << 20) - 1)) >= 4096) {
    EXPECT_EQ(s.capacity(), n);
  }
}

}  // namespace
}  // namespace quarn::lib::base
