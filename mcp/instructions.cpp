// The server instructions that a client receives when it initialises the
// session, and the per-tool texts they are made of.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "docs/docs.h"
#include "lib/base/format.h"
#include "mcp/server.h"
#include "ops/ops.h"

namespace quarn::mcp {

namespace {

// The separator goes before each name but the first, so one name stands alone and an empty list
// gives an empty string.
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The tool in a few words, for the first sentence.
std::string wordsOf(const std::string& name) {
  // An unknown name gives an empty text instead of a null dereference; the first sentence would
  // then show it as "name ()".
  const ops::Operation* op = ops::Find(name);
  if (!op) return {};
  return ops::Fill(op->tool_words, {{"providers", joinNames(docs::ProviderNames())}});
}

// When to prefer the tool; begins with its name.
std::string guidanceOf(const std::string& name) {
  const ops::Operation* op = ops::Find(name);
  return op ? std::string(op->tool_guidance) : std::string();
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Zero takes the plural too, to match "zero ... tools".
std::string plural(size_t n) {
  return n == 1 ? "" : "s";
}

// "a", "a and b", "a, b, and c".
void writeClauses(std::string& b, const std::vector<std::string>& items,
                  const std::function<std::string(const std::string&)>& text) {
  // With three items, i = 1 adds ", " and i = 2, the last, adds ", and ". With two, i = 1 is
  // already the last and adds " and " without a comma.
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) {
      if (i + 1 < items.size())
        b += ", ";
      else
        b += items.size() == 2 ? " and " : ", and ";
    }
    b += text(items[i]);
  }
}

void writeSizeAdvice(std::string& b, const std::vector<std::string>& tools) {
  if (has(tools, ops::kTag.op.name)) {
    b += lib::base::Sprintf(
        "Tag show returns the newest %d bookmarks by default; use limit to bound the index or 0 "
        "for all. Check cache_status before interpreting cached flags, and research warnings "
        "before assuming a bookmark was saved.\n",
        ops::kTag.limit.def);
  }
  // Search counts like scrape here. The crawl line is an alternative, not an addition: search with
  // crawl gets only the scraping advice, crawl without either gets its own.
  if (has(tools, ops::kScrape.op.name) || has(tools, ops::kSearch.op.name)) {
    b += "When scraping unknown or potentially large pages, set max_chars (and optionally trim) "
         "to bound the response size.\n";
  } else if (has(tools, ops::kCrawl.op.name)) {
    b += "When crawling, set max_chars to bound the response size.\n";
  }
}

}  // namespace

// The table holds eleven words for 0 to 10, so the bound below must change with it; 11 gives "11".
std::string countWord(size_t n) {
  static const char* const words[] = {"zero", "one",   "two",   "three", "four", "five",
                                      "six",  "seven", "eight", "nine",  "ten"};
  if (n <= 10) return words[n];
  return std::to_string(n);
}

// Both sentences walk the tools in the order given, first with what each does, then with when to
// prefer it. The caller's order is therefore the order the client reads.
std::string buildServerInstructions(const std::vector<std::string>& tools) {
  std::string b = lib::base::Sprintf(
      "quarn provides %s %s tool%s: ", countWord(tools.size()),
      has(tools, ops::kTag.op.name) ? "research and bookmark" : "read-only research",
      plural(tools.size()));
  writeClauses(b, tools,
               [](const std::string& t) { return lib::base::Sprintf("%s (%s)", t, wordsOf(t)); });
  b += ".\nPrefer ";
  writeClauses(b, tools, [](const std::string& t) { return guidanceOf(t); });
  b += ".\n";
  b += "Backend defaults and API keys come from the operator's quarn config; omit the backend "
       "argument to use them (on the CLI, `quarn config` shows the effective settings).\n"
       "Tool errors start with a stable prefix: [validation] and [not_found] mean fix your input "
       "(retrying unchanged will not help); [upstream] is a backend/network failure where "
       "retrying may help; [precondition] means the operator must configure something (e.g. an "
       "API key or browser); [cancelled] means the call was cancelled or timed out.\n";
  writeSizeAdvice(b, tools);
  // Each part ends in a newline, whether or not size advice was added, so one is taken off the
  // end.
  if (!b.empty() && b.back() == '\n') b.pop_back();
  return b;
}

}  // namespace quarn::mcp
