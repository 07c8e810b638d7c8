// The repository filter and the qualifier check.

#include "code/code.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/re/re.h"

namespace quarn::code {

namespace {

const lib::re::Regexp& repoPattern() {
  static const lib::re::Regexp re = lib::re::MustCompile("^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$");
  return re;
}

// One more character must follow the colon, and not a slash, quote or dollar sign, so "path:/src"
// and "file:" count as plain text.
const lib::re::Regexp& qualifierPattern() {
  static const lib::re::Regexp re = lib::re::MustCompile(
      "^(?i:repo|org|user|lang|language|path|file|filename|extension):[^\\s/\"'$]");
  return re;
}

constexpr std::string_view kGitHubHostPrefix = "github.com/";

}  // namespace

Result<std::string> Query::NormalizedRepo() const {
  return NormalizeRepo(repo);
}

Result<std::string> NormalizeRepo(std::string_view text) {
  std::string s(lib::base::TrimSpace(text));
  if (s.empty()) return std::string();
  for (std::string_view prefix : {std::string_view("https://"), std::string_view("http://"),
                                  std::string_view("www."), kGitHubHostPrefix}) {
    if (s.size() > prefix.size() && lib::base::HasPrefixFold(s, prefix)) s.erase(0, prefix.size());
  }
  // The slash goes before the suffix test, or "o/n.git/" would keep its ".git".
  if (!s.empty() && s.back() == '/') s.pop_back();
  if (s.size() >= 4 && lib::base::HasSuffix(s, ".git")) s.resize(s.size() - 4);
  auto cut = lib::base::Cut(s, "/");
  // The pattern allows dots, so parts made only of dots, such as "." and "..", are refused
  // separately.
  bool ok = repoPattern().MatchString(s) && !lib::base::Trim(cut.before, ".").empty() &&
            !lib::base::Trim(cut.after, ".").empty();
  if (!ok)
    return Fail(
        lib::base::Errorf("%w, e.g. golang/go (got %q)", ErrInvalidRepo, std::string(text)));
  return s;
}

std::vector<std::string> Provider::LiteralQualifiers(std::string_view term) const {
  std::vector<std::string> out;
  if (qualifiers) return out;
  for (auto& w : lib::base::Fields(term))
    if (qualifierPattern().MatchString(w)) out.push_back(std::move(w));
  return out;
}

}  // namespace quarn::code
