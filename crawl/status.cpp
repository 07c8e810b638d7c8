/*
 * Keeps the state of each crawl as a JSON file in the user's cache folder. Paths come from
 * StatusPath, which checks the identifier before it forms a name, so both WriteStatus and
 * ReadStatus refuse a malformed one. WriteStatus stamps and redacts the record, encodes it through
 * the field table in JsonRecord and replaces the file atomically. ListStatuses first clears old
 * leftovers of such replaces, then reads each remaining .json file through ReadStatus and skips
 * those that fail.
 */
#include "crawl/status.h"

#include "lib/base/crypto.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/url/url.h"

namespace quarn::crawl {

namespace base = lib::base;
namespace json = lib::json;
using base::Errorf;

namespace {

// Times as RFC 3339 with nanoseconds in their own offset; a text that does
// not parse reads as the zero time.
json::FieldDef<CrawlStatus> timeField(std::string name, base::Time CrawlStatus::*member) {
  // The member pointer is captured by value, since the two functions live on in the static record
  // long after this call returns.
  return json::FieldFn<std::string, CrawlStatus>(
      std::move(name), [member](const CrawlStatus& s) { return (s.*member).RFC3339Nano(); },
      [member](CrawlStatus& s, std::string v) {
        auto t = base::ParseRFC3339(v);
        // The setter reports no error, so a damaged time does not make the whole record
        // unreadable.
        s.*member = t ? *t : base::Time();
      });
}

// The temporary file name of a replace of an identifier's file: "." the
// file name ".tmp-" and digits (see AtomicWriteFile).
bool isReplaceTemp(std::string_view name) {
  // Takes the name apart from the front: ".c_0a1b2c3d.json.tmp-123" loses the dot, then the ten
  // characters of the identifier, then the infix, and "123" must be all digits.
  if (!name.starts_with(".")) return false;
  name.remove_prefix(1);
  if (name.size() < 10 || !ValidCrawlID(name.substr(0, 10))) return false;
  name.remove_prefix(10);
  constexpr std::string_view kInfix = ".json.tmp-";
  // Equal sizes mean that nothing follows the infix; at least one digit is required.
  if (!name.starts_with(kInfix) || name.size() == kInfix.size()) return false;
  for (char c : name.substr(kInfix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

void removeStaleTemps(const std::string& dir, const std::vector<base::DirEntry>& entries,
                      const base::WallClock& clock) {
  const base::Time now = clock();
  for (const auto& e : entries) {
    if (!isReplaceTemp(e.name)) continue;
    std::string path = base::filepath::Join({dir, e.name});
    // Lstat describes a symbolic link itself, so a link with a matching name fails the
    // regular-file test and stays.
    auto info = base::Lstat(path);
    if (!info || !info->IsRegular()) continue;
    // A file exactly kStaleTempAge old is removed. One dated in the future has a negative age and
    // is kept.
    if (now.Sub(base::Time::FromSystem(info->mod_time)) < kStaleTempAge) continue;
    (void)base::Remove(path);  // another lister may have removed it first
  }
}

}  // namespace

const json::Record<CrawlStatus>& JsonRecord(const CrawlStatus*) {
  // Built once, on the first call, and then shared. The order of the fields is their order in the
  // file.
  static const json::Record<CrawlStatus> r(
      "crawl.CrawlStatus", {
                               json::Field("id", &CrawlStatus::id),
                               json::Field("pid", &CrawlStatus::pid),
                               json::Field("seed", &CrawlStatus::seed),
                               json::Field("status", &CrawlStatus::status),
                               json::Field("pages", &CrawlStatus::pages),
                               json::Field("new", &CrawlStatus::new_pages),
                               json::Field("changed", &CrawlStatus::changed),
                               json::Field("unchanged", &CrawlStatus::unchanged),
                               json::Field("errors", &CrawlStatus::errors),
                               timeField("started_at", &CrawlStatus::started_at),
                               timeField("updated_at", &CrawlStatus::updated_at),
                               json::Field("error", &CrawlStatus::error, json::kOmitEmpty),
                               json::Field("warnings", &CrawlStatus::warnings, json::kOmitEmpty),
                           });
  return r;
}

std::string GenerateCrawlID() {
  // Four random bytes give eight hex digits, which with the prefix make the ten characters
  // ValidCrawlID asks for.
  return "c_" + base::RandomHex(4);
}

bool ValidCrawlID(std::string_view id) {
  // Two characters of prefix and eight digits. As neither '/' nor '.' passes, an accepted
  // identifier cannot lead out of the crawls folder.
  if (id.size() != 10 || !id.starts_with("c_")) return false;
  for (char c : id.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::string> StatusDir(const base::Environment& env) {
  auto dir = base::UserCacheDir(env);
  if (!dir) return base::Fail(dir.error());
  return base::filepath::Join({*dir, "quarn", "crawls"});
}

Result<std::string> StatusPath(const base::Environment& env, std::string_view id) {
  if (!ValidCrawlID(id)) return base::Fail(Errorf("invalid crawl id %q", id));
  auto dir = StatusDir(env);
  if (!dir) return base::Fail(dir.error());
  return base::filepath::Join({*dir, std::string(id) + ".json"});
}

Result<std::string> EncodeStatus(const CrawlStatus& st) {
  auto text = json::MarshalIndent(st, "", "  ");
  if (!text) return text;
  return *text + "\n";
}

Error WriteStatus(const base::Environment& env, CrawlStatus& st, const base::WallClock& clock) {
  auto path = StatusPath(env, st.id);
  if (!path) return path.error();
  if (Error e = base::MkdirAll(base::filepath::Dir(*path), 0700)) return e;
  // From here on the caller's st is changed, and it stays changed even if encoding or writing
  // fails. This includes the redaction below: a caller that still needs the password must keep its
  // own copy of the seed.
  st.updated_at = clock();
  // `crawl status` shows the file: no password of the seed's is kept.
  st.seed = lib::url::RedactPassword(st.seed);
  st.error = lib::url::RedactPasswords(st.error);
  for (auto& w : st.warnings) w = lib::url::RedactPasswords(w);
  auto text = EncodeStatus(st);
  if (!text) return text.error();
  return base::AtomicWriteFile(*path, *text, 0600);
}

Result<CrawlStatus> ReadStatus(const base::Environment& env, std::string_view id) {
  auto path = StatusPath(env, id);
  if (!path) return base::Fail(path.error());
  auto data = base::ReadRegularFile(*path, kMaxStatusFileSize);
  if (!data) return base::Fail(data.error());
  CrawlStatus st;
  if (Error e = json::Unmarshal(*data, st)) return base::Fail(e);
  return st;
}

Result<std::vector<CrawlStatus>> ListStatuses(const base::Environment& env,
                                              const base::WallClock& clock) {
  auto dir = StatusDir(env);
  if (!dir) return base::Fail(dir.error());
  std::vector<CrawlStatus> out;
  auto entries = base::ReadDir(*dir);
  if (!entries) {
    // The folder is first made by WriteStatus, so before any crawl its absence is normal.
    if (base::Is(entries.error(), base::ErrNotExist)) return out;
    return base::Fail(entries.error());
  }
  // entries still names the files removed here, but their extension is not ".json", so the loop
  // passes over them.
  removeStaleTemps(*dir, *entries, clock);
  for (const auto& e : *entries) {
    if (e.is_dir || base::filepath::Ext(e.name) != ".json") continue;
    // Cuts the five characters of ".json". A name such as notes.json gives "notes", which
    // ReadStatus refuses as an identifier.
    auto st = ReadStatus(env, e.name.substr(0, e.name.size() - 5));
    if (st) out.push_back(std::move(*st));
  }
  return out;
}

}  // namespace quarn::crawl
