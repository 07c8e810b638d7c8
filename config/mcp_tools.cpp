// The `mcp_tools` check and the canonical tool list.
#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::config {

namespace {

constexpr std::array<std::string_view, 6> kMCPTools = {"search", "code",  "docs",
                                                       "scrape", "crawl", "tag"};

std::string ValidTools() {
  return lib::base::Join(std::span<const std::string_view>(kMCPTools), ", ");
}

}  // namespace

std::vector<std::string> MCPToolNames() {
  return {kMCPTools.begin(), kMCPTools.end()};
}

Result<std::vector<std::string>> NormalizeMCPTools(const std::vector<std::string>& names) {
  std::array<bool, kMCPTools.size()> given{};
  for (const auto& name : names) {
    std::string n = lib::base::ToLower(lib::base::TrimSpace(name));
    if (n.empty()) return Fail(lib::base::Errorf("tool name is blank (valid: %s)", ValidTools()));
    auto it = std::find(kMCPTools.begin(), kMCPTools.end(), n);
    if (it == kMCPTools.end()) {
      return Fail(lib::base::Errorf("unknown tool %q (valid: %s)", n, ValidTools()));
    }
    size_t i = static_cast<size_t>(it - kMCPTools.begin());
    if (given[i]) return Fail(lib::base::Errorf("duplicate tool %q (valid: %s)", n, ValidTools()));
    given[i] = true;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < kMCPTools.size(); ++i) {
    if (given[i]) out.emplace_back(kMCPTools[i]);
  }
  return out;
}

}  // namespace quarn::config
