// Pieces shared by the backends that call one tool of a service's MCP
// endpoint: the JSON-RPC answer record, the event-stream payload reader and
// the request headers. Internal to the search package.
//
// Thread safety: the records are plain values and their field tables are
// built once on first use; the functions keep no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/http/http.h"
#include "lib/json/json.h"

namespace quarn::search::mcp {

struct Block {
  std::string type;
  std::string text;
};
struct ToolResult {
  std::vector<Block> content;
  bool is_error = false;
};
struct RPCError {
  int64_t code = 0;
  std::string message;
};
// A JSON-RPC answer; absent and null members are both nullopt.
struct RPCResponse {
  std::optional<ToolResult> result;
  std::optional<RPCError> error;
};

const lib::json::Record<Block>& JsonRecord(const Block*);
const lib::json::Record<ToolResult>& JsonRecord(const ToolResult*);
const lib::json::Record<RPCError>& JsonRecord(const RPCError*);
const lib::json::Record<RPCResponse>& JsonRecord(const RPCResponse*);

// The fixed body of a tools/list call.
inline constexpr std::string_view kToolsListBody =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

// Content-Type and Accept of every MCP request.
void SetHeaders(lib::http::Header& h);

// The last non-empty "data:" payload of an event-stream body (each line
// trimmed; "data:" lines are never joined); nullopt when there is none.
std::optional<std::string> LastSSEData(std::string_view body);

// Whether a text has something besides white space.
bool NotBlank(std::string_view s);

}  // namespace quarn::search::mcp
