/*
 * Checks which exit code comes out of plain, wrapped, joined and cancelled errors, and that adding
 * a kind keeps the message and the chain. The tests build real errors and pass them to ExitCode,
 * so the search for a kind and its number are tested together.
 */
#include "cmd/exit.h"

#include <gtest/gtest.h>

#include "code/code.h"
#include "docs/docs.h"

namespace quarn::cmd {
namespace {

using lib::base::Errorf;
using lib::base::NewError;

TEST(ExitCode, Mapping) {
  const Error plain = NewError("boom");
  const Error three = research::Errorf(research::Kind::kNotFound, "no such %s", "thing");
  // The table below holds pointers to these contexts. dead is cancelled before a case runs, live
  // only after the last one.
  auto [live, cancel_live] = lib::base::WithCancel(Background());
  auto [dead, cancel] = lib::base::WithCancel(Background());
  cancel();
  struct Case {
    const char* name;
    Error err;
    const Context* ctx;
    int want;
  };
  // The two rows with dead fix the order inside ExitCode: no error stays 0 even after an
  // interrupt, while a kUpstream error becomes 6. The joined row puts the unclassified error
  // first, so the search has to reach the second one to give 3.
  const Case cases[] = {
      {"none", Error(), &live, 0},
      {"none after interrupt", Error(), &dead, 0},
      {"plain", plain, &live, 1},
      {"not found", three, &live, 3},
      {"wrapped twice", Errorf("outer: %w", Errorf("inner: %w", three)), &live, 3},
      {"joined", lib::base::Join({plain, three}), &live, 3},
      {"after interrupt", research::Errorf(research::Kind::kUpstream, "search failed"), &dead, 6},
      {"wraps cancellation", Errorf("fetch: %w", lib::base::Canceled), &live, 6},
      {"invalid", research::Errorf(research::Kind::kInvalid, "bad"), &live, 2},
      {"upstream", research::UpstreamError(plain, "search failed"), &live, 4},
      {"precondition", research::Errorf(research::Kind::kPrecondition, "no key"), &live, 5},
      {"cancelled kind", research::Errorf(research::Kind::kCancelled, "stopped"), &live, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCode(c.err, *c.ctx), c.want) << c.name;
  cancel_live();
}

TEST(ExitCode, TextAndChainArePreserved) {
  const Error sentinel = NewError("repository not found");
  Error e = research::Errorf(research::Kind::kInvalid, "--repo: %w", sentinel);
  EXPECT_EQ(e.Message(), "--repo: repository not found");
  EXPECT_TRUE(lib::base::Is(e, sentinel));
  EXPECT_EQ(research::KindOf(e), research::Kind::kInvalid);
  EXPECT_EQ(ExitCode(e, Background()), 2);
}

TEST(ExitCode, UpstreamAndBackendCodes) {
  const Error& not_found = docs::ErrNotFound;
  const Error& repo_missing = code::ErrRepoNotFound;
  const Error unknown = NewError("unknown search backend");

  // A not-found sentinel in the cause wins over kUpstream and gives 3; a cause without one, such
  // as the HTTP 500 below, gives 4.
  Error up = research::UpstreamError(Errorf("context7: %w", not_found), "docs search failed");
  EXPECT_EQ(up.Message(), "docs search failed: context7: not found");
  EXPECT_EQ(ExitCode(up, Background()), 3);
  EXPECT_TRUE(lib::base::Is(up, not_found));
  EXPECT_EQ(ExitCode(research::UpstreamError(repo_missing, "code search failed"), Background()), 3);
  EXPECT_EQ(ExitCode(research::UpstreamError(NewError("HTTP 500"), "resolve failed"), Background()),
            4);

  // An error that wraps the sentinel passed second is invalid input, 2; one that does not is an
  // unmet precondition, 5.
  Error bad_name =
      research::BackendError(Errorf("%w %q (available: auto)", unknown, "nosuch"), unknown);
  EXPECT_EQ(bad_name.Message(), "unknown search backend \"nosuch\" (available: auto)");
  EXPECT_EQ(ExitCode(bad_name, Background()), 2);
  EXPECT_EQ(
      ExitCode(research::BackendError(NewError("brave: API key not set"), unknown), Background()),
      5);
}

TEST(ExitCode, ArgumentRuleKeepsItsText) {
  auto rule = exitArgs(lib::cli::MinimumNArgs(1));
  lib::cli::Command c("search <query>", "");
  Error e = rule(c, {});
  EXPECT_EQ(e.Message(), "requires at least 1 arg(s), only received 0");
  EXPECT_EQ(ExitCode(e, Background()), 2);
  EXPECT_FALSE(rule(c, {"q"}));
}

}  // namespace
}  // namespace quarn::cmd
