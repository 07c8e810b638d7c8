// The configuration file: its place, the defaults, loading with messages that
// point at the faulty place, and saving.
#include "config/config.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "config/internal.h"
#include "httpx/origin.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"

namespace quarn::config {

namespace base = lib::base;
namespace json = lib::json;

// The pointer parameter is unnamed and unused; its type alone selects this overload. The record is
// built on the first call and shared afterwards.
const json::Record<Override>& JsonRecord(const Override*) {
  static const json::Record<Override> r(
      "config.Override", {
                             json::Field("key", &Override::key),
                             json::Field("var", &Override::var),
                             json::Field("previous", &Override::previous, json::kOmitEmpty),
                         });
  return r;
}

Config Defaults() {
  return settings::Defaults().WithSettings(ProviderSettings());
}

Result<std::string> Path(const base::Environment& env) {
  // A QUARN_CONFIG that is set but empty counts as unset and falls through to the user's
  // configuration directory.
  if (auto p = env.Lookup("QUARN_CONFIG"); p && !p->empty()) return *p;
  auto dir = base::UserConfigDir(env);
  if (!dir) return Fail(dir.error());
  return base::filepath::Join({*dir, "quarn", "config.json"});
}

// ---- decoding errors ----

std::string fieldPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Undoes the JSON Pointer escapes, "~1" for "/" and "~0" for "~", in a single pass so that an
    // unescaped character is not read again: "a~01" becomes "a~1", not "a/". Any other "~" stays
    // as it is.
    if (path[i] == '~' && i + 1 < path.size() && (path[i + 1] == '0' || path[i + 1] == '1')) {
      out += path[i + 1] == '1' ? '/' : '~';
      ++i;
      continue;
    }
    out += path[i];
  }
  return out;
}

std::string expectedType(const json::TypeDesc* type) {
  return json::ExpectedWording(type);
}

std::string jsonKind(std::string_view desc) {
  return json::FoundWording(desc);
}

std::pair<int, int> position(std::string_view data, int64_t offset) {
  // A negative offset becomes 0 before the cast, which would otherwise wrap to a huge number; one
  // past the end is cut to the size.
  size_t n = offset < 0 ? 0 : static_cast<size_t>(offset);
  if (n > data.size()) n = data.size();
  int line = 1;
  size_t last_lf = std::string_view::npos;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\n') {
      ++line;
      last_lf = i;
    }
  }
  size_t col = last_lf == std::string_view::npos ? n : n - last_lf - 1;
  // Offset 0, or one just after a line feed, has no byte on its line yet and would give column 0.
  if (col == 0) col = 1;
  return {line, static_cast<int>(col > INT_MAX ? INT_MAX : col)};
}

std::string decodeErrorDetail(std::string_view data, const Error& err) {
  if (const auto* te = base::As<json::UnmarshalTypeError>(err)) {
    std::string found = jsonKind(te->value);
    // Without a field path the mismatch is in the document itself, which has to be an object.
    if (!te->field.empty()) {
      return base::Sprintf("%s must be %s, not %s", fieldPath(te->field), expectedType(&te->type),
                           found);
    }
    return base::Sprintf("must be a JSON object, not %s", found);
  }
  if (const auto* se = base::As<json::SyntaxError>(err)) {
    auto [line, col] = position(data, se->offset());
    return base::Sprintf("invalid JSON at line %d, column %d", line, col);
  }
  if (base::Is(err, json::ErrUnexpectedEOF)) return "invalid JSON: unexpected end of file";
  return "invalid JSON";
}

// ---- loading ----

namespace {

// Whether err is a value of the wrong JSON type at key or inside it (the
// first member name of its path, matched as the decoder matches names).
bool typeErrorAt(const Error& err, std::string_view key) {
  const auto* te = base::As<json::UnmarshalTypeError>(err);
  // LoadFile passes an empty key, which matches nothing, so its type errors are always reported.
  if (te == nullptr || key.empty()) return false;
  std::string_view field = te->field;
  // For the path "http_headers.x" only "http_headers" is compared, ignoring case; a path without a
  // dot is compared whole.
  return base::EqualFold(field.substr(0, field.find('.')), key);
}

// The document without its top-level members that decode into key.
std::string withoutMember(std::string_view data, std::string_view key) {
  auto doc = json::Parse(data);
  // Text that does not parse goes back unchanged, so decoding it again reports the fault.
  if (!doc || !doc->IsObject()) return std::string(data);
  auto& members = doc->MutableMembers();
  // Removes each member that matches, so duplicates and other capitalisations of the key cannot
  // bring the faulty value back.
  std::erase_if(members, [&](const json::Member& m) { return base::EqualFold(m.key, key); });
  return doc->Compact();
}

// Reads the file over the defaults. On failure the caller still gets a usable configuration, the
// defaults, beside the error. A wrong type at the member named by replaced is forgiven by decoding
// once more without it.
std::pair<Config, Error> loadFile(const base::Environment& env, std::string_view replaced) {
  Config cfg = Defaults().WithEnvironment(env);
  auto path = Path(env);
  if (!path) return {std::move(cfg), Error()};
  auto data = base::ReadRegularFile(*path, kMaxFileSize);
  if (!data) {
    // Having no file is the normal first run, not an error; other read failures are reported.
    if (base::Is(data.error(), base::ErrNotExist)) return {std::move(cfg), Error()};
    return {std::move(cfg), base::Errorf("config file: %w", data.error())};
  }
  Error err = cfg.UnmarshalJSON(*data);
  if (typeErrorAt(err, replaced)) {
    // Starts from fresh defaults so that nothing set by the failed decoding remains.
    cfg = Defaults().WithEnvironment(env);
    err = cfg.UnmarshalJSON(withoutMember(*data, replaced));
  }
  if (err) {
    // The half-decoded cfg is dropped: a file counts as a whole or not at all.
    return {Defaults().WithEnvironment(env),
            base::Errorf("config file %s: %s", *path, decodeErrorDetail(*data, err))};
  }
  return {std::move(cfg), Error()};
}

}  // namespace

std::pair<Config, Error> LoadFile(const base::Environment& env) {
  return loadFile(env, {});
}

// For a caller about to replace key: a value of the wrong type there does not block the load, and
// key then holds its default. A wrong type at another key still fails.
std::pair<Config, Error> LoadFileToSet(const base::Environment& env, std::string_view key) {
  return loadFile(env, key);
}

// Layers the sources in a fixed order: file, checks of the file's values, environment, then the
// headers. Failures are collected rather than ending the load, so the result is filled in even
// when the error is set.
std::pair<LoadResult, Error> Load(const base::Environment& env) {
  auto [cfg, file_err] = LoadFile(env);
  std::vector<Error> errs{file_err};
  // The file's values pass the same checks as the environment's; one that
  // fails is reported and replaced by its default.
  if (auto path = Path(env); path && !file_err)
    for (Error& e : checkFileSettings(cfg))
      errs.push_back(base::Errorf("config file %s: %w", *path, e));
  // Runs after the file checks, so a refused file value is reported even if a variable overrides
  // it.
  auto [overrides, env_err] = applyEnv(cfg, env);
  errs.push_back(env_err);
  // Checked last, on the headers that are in force after both sources. One bad row drops them all.
  if (Error err = httpx::ValidateOriginHeaders(cfg.http_headers)) {
    cfg.http_headers.clear();
    errs.push_back(base::Errorf("http_headers: %w", err));
  }
  LoadResult res{std::move(cfg), std::move(overrides)};
  return {std::move(res), base::Join(std::move(errs))};
}

// ---- saving ----

namespace {

// The file a save replaces: the target of a symbolic link at the path, so
// that a linked configuration file stays linked.
std::string SaveTarget(const std::string& path) {
  // Lstat looks at the link itself, not its target; a path that does not exist yet is returned as
  // given.
  auto info = base::Lstat(path);
  if (!info || !info->IsSymlink()) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a dangling link is replaced by the file
  std::string out(real);
  // realpath allocates its result when given a null buffer, so it is freed here, after the copy.
  std::free(real);
  return out;
}

}  // namespace

// The whole text is encoded before the file is touched, so a failure to encode leaves the old file
// as it was.
Error Save(const Config& cfg, const base::Environment& env) {
  Config rec = cfg.WithSettings(ProviderSettings());
  auto path = Path(env);
  if (!path) return path.error();
  if (Error err = base::MkdirAll(base::filepath::Dir(*path), 0755)) return err;
  auto compact = rec.MarshalJSON();
  if (!compact) return compact.error();
  auto pretty = json::Indent(*compact, "", "  ");
  if (!pretty) return pretty.error();
  pretty->push_back('\n');
  // Readable by the owner only, since http_headers can hold credentials.
  return base::AtomicWriteFile(SaveTarget(*path), *pretty, 0600);
}

}  // namespace quarn::config
