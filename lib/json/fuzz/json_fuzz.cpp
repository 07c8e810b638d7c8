// Fuzz entry point for the JSON reader, writer and indenter.
//
// Checks, for any input: Parse, Valid and Indent agree on validity; a parsed
// tree written compactly reads back to the same text; the first-value reader
// agrees with the whole-document reader; typed decoding never crashes; a
// text FirstRepair finds a repair in reads as one with U+FFFD, and the
// written tree needs no repair.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace {

namespace json = quarn::lib::json;

struct Sample {
  std::string s;
  int64_t n = 0;
  double d = 0;
  bool b = false;
  std::optional<std::vector<std::string>> list;
  std::map<std::string, std::vector<int>> map;
  std::vector<Sample> kids;
};

const json::Record<Sample>& JsonRecord(const Sample*) {
  static const json::Record<Sample> r("fuzz.Sample", {
                                                         json::Field("s", &Sample::s),
                                                         json::Field("n", &Sample::n),
                                                         json::Field("d", &Sample::d),
                                                         json::Field("b", &Sample::b),
                                                         json::Field("list", &Sample::list),
                                                         json::Field("map", &Sample::map),
                                                         json::Field("kids", &Sample::kids),
                                                     });
  return r;
}

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = json::Parse(in);
  Require(v.has_value() == json::Valid(in));
  Require(json::Indent(in, "", "  ").has_value() == v.has_value());
  auto first = json::ParseFirst(in);
  if (v) {
    std::string once = v->Compact();
    auto again = json::Parse(once);
    Require(again.has_value());
    Require(again->Compact() == once);
    Require(!json::FirstRepair(once));
    if (json::FirstRepair(in))
      Require(once.find("\xef\xbf\xbd") != std::string::npos ||
              once.find("\\ufffd") != std::string::npos);
    auto pretty = json::Pretty(once);
    Require(pretty.has_value());
    Require(json::Parse(*pretty).has_value() && json::Parse(*pretty)->Compact() == once);
    Require(first.has_value() && first->Compact() == once);
    Sample s;
    (void)json::Decode(*v, s);
    (void)json::Marshal(s);
  }
  return 0;
}
