/*
 * Takes one LastWords through registrations that are dropped, moved and kept, two calls of Say and
 * the loss of the owner.
 */
#include "lib/base/lastwords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarn::lib::base {
namespace {

TEST(LastWords, SaysWhatIsStillRegisteredOnceInOrder) {
  auto words = std::make_shared<LastWords>();
  std::string said;
  auto a = words->Add([&] { said += "a"; });
  std::optional<LastWords::Registration> gone = words->Add([&] { said += "x"; });
  auto b = words->Add([&] { said += "b"; });
  gone.reset();
  LastWords::Registration moved = std::move(b);
  words->Say();
  words->Say();
  EXPECT_EQ(said, "ab");

  // A registration may outlive what it registered with.
  auto late = words->Add([&] { said += "c"; });
  // From here late's weak pointer no longer locks, so its destructor does nothing.
  words.reset();
  EXPECT_EQ(said, "ab");
}

}  // namespace
}  // namespace quarn::lib::base
