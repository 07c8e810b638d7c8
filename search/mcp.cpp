// Shared pieces of the MCP-tool backends.

#include "search/mcp.h"

#include "lib/base/strings.h"
#include "lib/http/body.h"

namespace quarn::search::mcp {

namespace json = lib::json;

// The pointer is not read: its type alone selects the overload. The table is a function-local
// static, so concurrent first calls still build it once.
const json::Record<Block>& JsonRecord(const Block*) {
  static const json::Record<Block> r(
      "search.mcpBlock", {json::Field("type", &Block::type), json::Field("text", &Block::text)});
  return r;
}

const json::Record<ToolResult>& JsonRecord(const ToolResult*) {
  static const json::Record<ToolResult> r("search.mcpResult",
                                          {json::Field("content", &ToolResult::content),
                                           json::Field("isError", &ToolResult::is_error)});
  return r;
}

const json::Record<RPCError>& JsonRecord(const RPCError*) {
  static const json::Record<RPCError> r(
      "search.mcpError",
      {json::Field("code", &RPCError::code), json::Field("message", &RPCError::message)});
  return r;
}

// Depends on the ToolResult and RPCError tables above for its two members, which are both optional
// so that a result can be told from an error.
const json::Record<RPCResponse>& JsonRecord(const RPCResponse*) {
  static const json::Record<RPCResponse> r(
      "search.mcpResponse",
      {json::Field("result", &RPCResponse::result), json::Field("error", &RPCResponse::error)});
  return r;
}

// Accept names both forms because an MCP server may answer with plain JSON or with an event
// stream; LastSSEData() extracts the payload from the latter.
void SetHeaders(lib::http::Header& h) {
  h.Set("Content-Type", "application/json");
  h.Set("Accept", "application/json, text/event-stream");
}

std::optional<std::string> LastSSEData(std::string_view body) {
  return lib::http::LastEventStreamData(body);
}

bool NotBlank(std::string_view s) {
  return !lib::base::TrimSpace(s).empty();
}

}  // namespace quarn::search::mcp
