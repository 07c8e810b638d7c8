/*
 * Pins the exact text that doctorReport and cacheStatsText give, down to the column widths, and
 * the JSON form of the cache statistics. The checks and statistics are filled in by hand instead
 * of being measured. The second test takes one statistics object from readable to locked to
 * damaged, so each part builds on the values that the part before it left.
 */
#include "cmd/upkeep.h"

#include <gtest/gtest.h>

namespace quarn::cmd {
namespace {

doctor::Check Made(std::string surface, std::string backend, std::string status, std::string detail,
                   int64_t ms, bool required) {
  doctor::Check c;
  c.surface = std::move(surface);
  c.backend = std::move(backend);
  c.status = std::move(status);
  c.detail = std::move(detail);
  c.latency_ms = ms;
  c.required = required;
  return c;
}

TEST(DoctorReport, SummaryColumnsAndDefaults) {
  auto cfg = settings::Defaults();
  cfg.backend = "auto";
  cfg.code_backend = "grepapp";
  cfg.docs_backend = "context7";
  std::vector<doctor::Check> checks = {
      Made("search", "auto", "ok", "ddg serving", 0, true),
      Made("search", "ddg", "ok", "", 41, false),
      Made("search", "br\u00e4ve", "no_key", "API key not set", 0, false),
      Made("code", "grepapp", "unreachable", "timed out", 3000, true),
      Made("docs", "context7", "no_key", "", 1234567, true),
      Made("browser", "/a/very/long/path/to/a/browser/binary", "skipped", "x", 2, false),
  };
  // Of the six checks two are ok and one is skipped, which leaves three problems. Two of those,
  // grepapp and context7, are required and so count as blocking; the word stands without a colon
  // where the detail is empty. Padding counts characters and not bytes, as the row with the
  // accented name shows, and an overlong path or latency pushes the rest of its row to the right
  // instead of being cut.
  EXPECT_EQ(doctorReport(checks, cfg),
            "---\nchecks: 6\nok: 2\nskipped: 1\nproblems: 3 (2 blocking)\n---\n"
            "search   auto (default)         ok                  0ms  ddg serving\n"
            "search   ddg                    ok                 41ms\n"
            "search   br\u00e4ve                  no_key              0ms  API key not set\n"
            "code     grepapp (default)      unreachable      3000ms  blocking: timed out\n"
            "docs     context7 (default)     no_key         1234567ms  blocking\n"
            "browser  /a/very/long/path/to/a/browser/binary skipped             2ms  x\n");

  // Everything fine: neither the skipped nor the problems line.
  EXPECT_EQ(
      doctorReport({Made("cache", "sqlite", "ok", "", 0, true)}, cfg),
      "---\nchecks: 1\nok: 1\n---\ncache    sqlite                 ok                  0ms\n");
}

TEST(CacheStats, PlainForm) {
  cacheStatsInfo info;
  info.path = "/c/cache.db";
  info.entries = 3;
  info.size = "2.0 KB";
  info.ttl = "72h";
  info.tags.path = "/t/tags.db";
  info.tags.count = 1;
  info.tags.entries = 2;
  EXPECT_EQ(cacheStatsText(info),
            "---\npath: /c/cache.db\nentries: 3\nsize: 2.0 KB\nttl: 72h\ntags_path: /t/tags.db\n"
            "tags: 1\ntag_entries: 2\n---\n");
  // A count without a value drops the entries line from the text but stays in the JSON as null.
  info.entries.reset();
  info.locked = true;
  info.tags = {"/t/tags.db", std::nullopt, std::nullopt, true, ""};
  EXPECT_EQ(cacheStatsText(info),
            "---\npath: /c/cache.db\nsize: 2.0 KB\nttl: 72h\nnote: cache in use by another "
            "process\ntags_path: /t/tags.db\nnote: tag index in use by another process\n---\n");
  // The empty problem is left out of the JSON, while the size fields are written as they were set,
  // without deriving one from the other.
  EXPECT_EQ(
      *lib::json::Marshal(info),
      R"({"path":"/c/cache.db","entries":null,"size_bytes":0,"size":"2.0 KB","ttl":"72h",)"
      R"("locked":true,"tags":{"path":"/t/tags.db","count":null,"entries":null,"locked":true}})");

  // A damaged file is named as doctor names it, not taken for a lock.
  info.locked = false;
  info.problem = "unreadable: boom (remove /c/cache.db to reset it)";
  // The text puts "cache" before the cache's problem but prints the tag index's problem as it
  // stands, so that one has to name its subject itself.
  info.tags = {"/t/tags.db", std::nullopt, std::nullopt, false, "cannot open tag index: bang"};
  EXPECT_EQ(cacheStatsText(info),
            "---\npath: /c/cache.db\nsize: 2.0 KB\nttl: 72h\nnote: cache unreadable: boom (remove "
            "/c/cache.db to reset it)\ntags_path: /t/tags.db\nnote: cannot open tag index: "
            "bang\n---\n");
  EXPECT_NE(
      lib::json::Marshal(info)->find(
          R"x("locked":false,"problem":"unreadable: boom (remove /c/cache.db to reset it)")x"),
      std::string::npos);
}

}  // namespace
}  // namespace quarn::cmd
