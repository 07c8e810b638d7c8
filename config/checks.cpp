// The checks of the core settings: how each check reads a text from outside,
// and the one table of how each front end words a check's failure.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/internal.h"
#include "cookies/cookies.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "settings/core.h"
#include "urlrewrite/urlrewrite.h"

namespace quarn::config {

namespace base = lib::base;
namespace json = lib::json;
using settings::CoreCheck;
using settings::CoreValue;
using settings::Setting;

namespace {

// What a failed reading found wrong: the text is not of the value's type
// (kShape), or it is and the value is refused (kRefused).
enum class Fault { kNone, kShape, kRefused };

struct Reading {
  Fault fault = Fault::kNone;
  Error cause;
};

Reading shape(Error cause) {
  return {Fault::kShape, std::move(cause)};
}
Reading refused(Error cause) {
  return {Fault::kRefused, std::move(cause)};
}

// How each place that reads values words a check's failure: "{key}" stands
// for the key, "{cause}" for the reading's reason. The file's words follow
// "config file PATH: ", the environment's "VAR: " (both put on by Load).
// A loaded file's values are checked one check at a time in this order.
struct Wording {
  CoreCheck check;
  std::string_view file;       // a refused value of a loaded file
  std::string_view variable;   // a refused environment variable
  std::string_view set_shape;  // `config set`: the text is not of the type
  std::string_view set;        // `config set`: the value is refused
};

constexpr Wording kWordings[] = {
    {CoreCheck::kNone, "{key}: {cause}", "{cause}", "", ""},
    {CoreCheck::kLimit, "{key}: {cause}", "{cause}", "", "{key}: {cause}"},
    {CoreCheck::kSeconds, "{key}: {cause}", "{cause}", "", "{key} must be a positive integer"},
    {CoreCheck::kDuration, "{key}: {cause}", "{cause}", "", "{key}: {cause}"},
    {CoreCheck::kBackend, "{key}: {cause}", "{cause}", "", "{cause}"},
    {CoreCheck::kRewrites, "{key}: {cause}", "{cause}",
     "{key} must be a JSON array of {match, replace}: {cause}", "{cause}"},
    {CoreCheck::kMarkers, "{key}: {cause}", "{cause}",
     "{key} must be a JSON array of strings: {cause}", "{key}{cause}"},
    {CoreCheck::kToolList, "{key}: {cause}", "{cause}",
     "{key} must be a JSON array of strings or a comma-separated list: {cause}",
     "invalid {key}: {cause}"},
    {CoreCheck::kSearchOrder, "{key}: {cause}", "{cause}",
     "{key} must be a JSON array of strings or a comma-separated list: {cause}",
     "invalid {key}: {cause}"},
    {CoreCheck::kCookieJar, "{key}: {cause}", "{cause}", "", "invalid {key}: {cause}"},
    {CoreCheck::kUserAgent, "{key}: {cause}", "{cause}", "",
     "{key} must not contain control characters"},
    {CoreCheck::kCommand, "{key}: {cause}", "{cause}", "", "invalid {key}: {cause}"},
    {CoreCheck::kExtractMode, "{key}: {cause}", "{cause}", "", "invalid {key}: {cause}"},
    {CoreCheck::kHeaders, "{key}: {cause}", "{cause}", "", "invalid {key}: {cause}"},
};

constexpr bool everyCheckWorded() {
  for (int k = 0; k <= static_cast<int>(CoreCheck::kHeaders); ++k) {
    bool found = false;
    for (const auto& w : kWordings) found = found || static_cast<int>(w.check) == k;
    if (!found) return false;
  }
  return true;
}
static_assert(everyCheckWorded(), "every check needs its row of wordings");

const Wording& wordingOf(CoreCheck check) {
  for (const auto& w : kWordings) {
    if (w.check == check) return w;
  }
  return kWordings[0];  // not reached: everyCheckWorded
}

// The failure in the words of `form`: the cause kept (wrapped) where the
// form names it.
Error worded(std::string_view form, std::string_view key, const Error& cause) {
  std::string text = base::ReplaceAll(form, "{key}", key);
  size_t at = text.find("{cause}");
  if (at == std::string::npos) return base::NewError(text);
  return base::Errorf("%s%w%s", text.substr(0, at), cause, text.substr(at + 7));
}

// The text split at ",", pieces as written.
std::vector<std::string> commaPieces(std::string_view v) {
  return base::Split(v, ",");
}

// A list key from `config set`: a JSON array or a comma list, then the key's
// normaliser.
Reading readNameList(
    std::vector<std::string>& field, std::string_view text,
    Result<std::vector<std::string>> (*normalize)(const std::vector<std::string>&)) {
  auto names = ParseNameList(text);
  if (!names) return shape(names.error());
  auto list = normalize(*names);
  if (!list) return refused(list.error());
  field = std::move(*list);
  return {};
}

// The check's reading of text into the row's member; on failure nothing
// changes. The environment and a loaded file read alike; `config set` reads
// lists in either spelling and checks the values the environment takes as
// they are.
Reading readCore(const Setting& row, Config& c, std::string_view text, ValueSource from,
                 const SetChecks& checks) {
  using enum CoreCheck;
  const bool set = from == ValueSource::kConfigSet;
  switch (row.core->check) {
    case kNone:
      CoreValue<std::string>(c, row) = std::string(text);
      return {};
    case kBackend: {
      auto name = CheckBackend(row.key, text);
      if (!name) return refused(name.error());
      CoreValue<std::string>(c, row) = std::move(*name);
      return {};
    }
    case kLimit:
    case kSeconds: {
      auto n = ParseLimit(text);
      if (!n) return refused(n.error());
      CoreValue<int64_t>(c, row) = *n;
      return {};
    }
    case kDuration: {
      auto& held = CoreValue<settings::DurationValue>(c, row);
      if (held.span && held.text == text) return {};  // read already, when it was decoded
      auto d = settings::DurationValue::Read(text);
      if (!d.span) return refused(CheckCacheTTL(text));
      held = std::move(d);
      return {};
    }
    case kRewrites: {
      std::vector<urlrewrite::Rule> rules;
      if (Error err = json::Unmarshal(text, rules)) return shape(err);
      if (auto rw = urlrewrite::NewRewriter(rules); !rw) return refused(rw.error());
      CoreValue<std::vector<urlrewrite::Rule>>(c, row) = std::move(rules);
      return {};
    }
    case kMarkers: {
      std::vector<std::string> markers;
      if (Error err = json::Unmarshal(text, markers)) return shape(err);
      for (size_t i = 0; i < markers.size(); i++) {
        if (base::TrimSpace(markers[i]).empty())
          return refused(base::Errorf("[%d] is blank; markers must be non-empty substrings", i));
      }
      CoreValue<std::vector<std::string>>(c, row) = std::move(markers);
      return {};
    }
    case kToolList: {
      auto& field = CoreValue<std::vector<std::string>>(c, row);
      if (set) return readNameList(field, text, NormalizeMCPTools);
      auto tools = NormalizeMCPTools(splitCommaList(text));
      if (!tools) return refused(tools.error());
      field = std::move(*tools);
      return {};
    }
    case kSearchOrder: {
      auto& field = CoreValue<std::vector<std::string>>(c, row);
      if (set) return readNameList(field, text, NormalizeSearchOrder);
      // Pieces stay as written so that an empty one is reported, not skipped.
      auto names = NormalizeSearchOrder(commaPieces(text));
      if (!names) return refused(names.error());
      field = std::move(*names);
      return {};
    }
    case kCookieJar:
      if (set && !text.empty()) {
        if (auto jar = cookies::Load(c.Env(), text); !jar) return refused(jar.error());
      }
      CoreValue<std::string>(c, row) = std::string(text);
      return {};
    case kUserAgent:
      if (!set) {
        CoreValue<std::string>(c, row) = std::string(text);
        return {};
      }
      if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return refused(base::NewError("control characters"));
      CoreValue<std::string>(c, row) = std::string(base::TrimSpace(text));
      return {};
    case kCommand:
      if (set && !text.empty() && checks.converter_command) {
        if (Error err = checks.converter_command(text)) return refused(err);
      }
      CoreValue<std::string>(c, row) = std::string(text);
      return {};
    case kExtractMode: {
      auto mode = NormalizeExtractMode(text);
      if (!mode) return refused(mode.error());
      CoreValue<std::string>(c, row) = std::move(*mode);
      return {};
    }
    case kHeaders: {
      auto headers = ParseHTTPHeaders(text);
      if (!headers) return refused(headers.error());
      CoreValue<settings::HTTPHeaderMap>(c, row) = std::move(*headers);
      return {};
    }
  }
  return refused(base::Errorf("%s cannot be set", row.key));
}

}  // namespace

Result<std::vector<std::string>> ParseNameList(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t.starts_with("[")) {
    std::vector<std::string> names;
    if (Error err = json::Unmarshal(t, names)) return Fail(err);
    return names;
  }
  if (t.empty()) return std::vector<std::string>{};
  return base::Split(t, ",");
}

std::string coreText(const Config& c, const Setting& row) {
  return std::visit(
      [&c](auto field) -> std::string {
        const auto& v = c.*field;
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return base::Itoa(v);
        } else if constexpr (std::is_same_v<V, settings::DurationValue>) {
          return v.text;
        } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
          return base::Join(std::span<const std::string>(v), ",");
        } else {
          return std::string();  // a JSON value has no text of its own
        }
      },
      row.core->member);
}

Error StoreCore(const Setting& row, Config& c, std::string_view text, ValueSource from,
                const SetChecks& set) {
  Reading r = readCore(row, c, text, from, set);
  if (r.fault == Fault::kNone) return Error();
  const Wording& w = wordingOf(row.core->check);
  switch (from) {
    case ValueSource::kFile:
      return worded(w.file, row.key, r.cause);
    case ValueSource::kEnvironment:
      return worded(w.variable, row.key, r.cause);
    case ValueSource::kConfigSet:
      return worded(r.fault == Fault::kShape ? w.set_shape : w.set, row.key, r.cause);
  }
  return r.cause;
}

std::vector<Error> checkFileSettings(Config& cfg) {
  const Config def = settings::Defaults();
  std::vector<Error> errs;
  for (const auto& w : kWordings) {
    for (const auto& row : settings::CoreSettings()) {
      if (!row.core->file_checked || row.core->check != w.check) continue;
      if (Error e = StoreCore(row, cfg, coreText(cfg, row), ValueSource::kFile)) {
        errs.push_back(std::move(e));
        std::visit([&](auto member) { cfg.*member = def.*member; }, row.core->member);
      }
    }
  }
  return errs;
}

}  // namespace quarn::config
