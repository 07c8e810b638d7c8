// The latest release, asked of the release service.
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "updatecheck/updatecheck.h"

namespace quarn::updatecheck {

namespace base = lib::base;
namespace json = lib::json;

namespace {

struct ReleaseAnswer {
  std::string tag_name;
  std::string html_url;
};

// The pointer argument only selects the overload; the record is built once, on first use.
const json::Record<ReleaseAnswer>& JsonRecord(const ReleaseAnswer*) {
  static const json::Record<ReleaseAnswer> r("updatecheck.releaseAnswer",
                                             {
                                                 json::Field("tag_name", &ReleaseAnswer::tag_name),
                                                 json::Field("html_url", &ReleaseAnswer::html_url),
                                             });
  return r;
}

}  // namespace

Result<Release> FetchLatestRelease(const Context& ctx, const ReleaseService& service) {
  // Trailing slashes are trimmed so that a base with or without one gives the same address.
  std::string address = std::string(base::TrimRight(service.api_base, "/")) + "/repos/" +
                        service.repository + "/releases/latest";
  auto req = lib::http::NewRequest(ctx, "GET", address);
  if (!req) return base::Fail(req.error());
  req->header.Set("Accept", "application/vnd.github+json");
  req->header.Set("User-Agent", service.user_agent);
  // Declared at function scope because client may refer to it until the function returns.
  lib::http::Client fallback;
  const lib::http::Client& client = service.client ? *service.client : fallback;
  auto resp = client.Do(*req);
  if (!resp) return base::Fail(resp.error());
  std::shared_ptr<lib::http::Body> body = resp->body;
  // Closes the body on every return below. It is declared after the shared pointer, so it is
  // destroyed first, while the body still exists.
  struct CloseBody {
    lib::http::Body* b;
    ~CloseBody() {
      if (b) b->Close();
    }
  } closer{body.get()};
  if (resp->status_code != 200)
    return base::Fail(base::Errorf("release check failed: %s", resp->status));
  if (!body) return base::Fail(base::NewError("release check failed: empty answer"));
  // Asking for one byte over the limit tells an answer of exactly the limit, which is accepted,
  // from a longer one, which would otherwise be cut short unnoticed.
  auto data = lib::http::ReadAtMost(*body, kMaxReleaseBodyBytes + 1);
  if (!data) return base::Fail(data.error());
  if (data->size() > kMaxReleaseBodyBytes)
    return base::Fail(base::NewError("release answer too large"));
  ReleaseAnswer answer;
  if (Error err = json::Unmarshal(*data, answer)) return base::Fail(err);
  Release out;
  // A tag 1.4.0 becomes v1.4.0, while a tag such as nightly fails the parse and is reported as an
  // error, so callers only receive versions that can be compared.
  out.latest_version = normalizeVersion(answer.tag_name);
  if (!parseVersion(out.latest_version))
    return base::Fail(base::NewError("latest release version is not semver"));
  out.release_url = answer.html_url.empty() ? service.release_page : answer.html_url;
  return out;
}

}  // namespace quarn::updatecheck
