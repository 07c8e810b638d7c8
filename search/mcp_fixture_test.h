// The scripted client, and answer builders, for the tests of the MCP-tool
// backends.
#pragma once

#include <string>

#include "lib/http/fake_client.h"
#include "lib/json/json.h"

namespace quarn::search::testing {

using lib::http::FakeClient;

// A JSON-RPC answer whose result holds one text block per given text.
inline std::string RPCAnswer(std::initializer_list<std::string> texts, bool isError = false) {
  lib::json::Writer w;
  w.BeginObject().Key("jsonrpc").String("2.0").Key("id").Int(1).Key("result").BeginObject();
  w.Key("content").BeginArray();
  for (const auto& t : texts)
    w.BeginObject().Key("type").String("text").Key("text").String(t).EndObject();
  w.EndArray();
  if (isError) w.Key("isError").Bool(true);
  w.EndObject().EndObject();
  return w.Take();
}

inline std::string SSE(const std::string& json) {
  return "event: message\r\ndata: " + json + "\r\n\r\n";
}

}  // namespace quarn::search::testing
