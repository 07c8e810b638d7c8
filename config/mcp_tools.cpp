// The `mcp_tools` check and the canonical tool list.
#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "ops/ops.h"

namespace quarn::config {

namespace {

std::string ValidTools() {
  return lib::base::Join(ops::ToolNames(), ", ");
}

}  // namespace

// Returns a copy, so a caller may change its list without touching the shared one.
std::vector<std::string> MCPToolNames() {
  return ops::ToolNames();
}

// Stops at the first bad name; an empty list is valid and gives an empty result.
Result<std::vector<std::string>> NormalizeMCPTools(const std::vector<std::string>& names) {
  const std::vector<std::string>& tools = ops::ToolNames();
  // One flag per canonical tool, at the same index, serving both to spot repeats and to order the
  // result.
  std::vector<bool> given(tools.size());
  for (const auto& name : names) {
    std::string n = lib::base::ToLower(lib::base::TrimSpace(name));
    if (n.empty()) return Fail(lib::base::Errorf("tool name is blank (valid: %s)", ValidTools()));
    auto it = std::find(tools.begin(), tools.end(), n);
    if (it == tools.end()) {
      return Fail(lib::base::Errorf("unknown tool %q (valid: %s)", n, ValidTools()));
    }
    size_t i = static_cast<size_t>(it - tools.begin());
    if (given[i]) return Fail(lib::base::Errorf("duplicate tool %q (valid: %s)", n, ValidTools()));
    given[i] = true;
  }
  std::vector<std::string> out;
  // Walking the canonical list sets the order: {"Tag", " search "} gives {"search", "tag"}.
  for (size_t i = 0; i < tools.size(); ++i) {
    if (given[i]) out.push_back(tools[i]);
  }
  return out;
}

}  // namespace quarn::config
