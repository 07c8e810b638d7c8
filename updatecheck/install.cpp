// How the running executable was installed.
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "updatecheck/updatecheck.h"

namespace quarn::updatecheck {

namespace base = lib::base;

// Case and surrounding blanks are ignored. Anything unrecognised, including empty text, becomes
// kInstallUnknown, which detectInstallType reads as "no override given".
InstallType parseInstallType(std::string_view v) {
  std::string t = base::ToLower(TrimSpace(v));
  if (t == kInstallSource || t == kInstallManual || t == kInstallHomebrew) return t;
  return std::string(kInstallUnknown);
}

// Gives the suffix and substring tests one spelling: C:\Tools\Quarn.EXE becomes
// c:/tools/quarn.exe.
std::string normalizePath(std::string_view p) {
  return base::ReplaceAll(base::ToLower(p), "\\", "/");
}

namespace {

// The slash before the name makes it a whole path component: with an empty folder, /opt/quarn
// matches and /opt/myquarn does not.
bool EndsWithExecutable(std::string_view normalized, std::string_view folder) {
  std::string a = std::string(folder) + "/quarn";
  return normalized.ends_with(a) || normalized.ends_with(a + ".exe");
}

// Both made absolute and cleaned; letters compared without regard to case.
bool sameDir(const std::string& exe, const std::string& dir) {
  // A path that cannot be made absolute counts as no match, not as an error.
  auto a = base::filepath::Abs(exe);
  auto b = base::filepath::Abs(dir);
  if (!a || !b) return false;
  return base::EqualFold(base::filepath::Dir(*a), *b);
}

}  // namespace

bool Checker::underToolchainBin(const std::string& exe) const {
  std::vector<std::string> candidates;
  if (!o_.install_bin_dir.empty()) candidates.push_back(o_.install_bin_dir);
  if (o_.home_dir)
    if (auto home = o_.home_dir(); home && !home->empty())
      candidates.push_back(base::filepath::Join({*home, ".local", "bin"}));
  for (const auto& dir : candidates)
    if (!dir.empty() && sameDir(exe, dir)) return true;
  return false;
}

// The order decides: the environment override, then a Homebrew cellar path, then the source
// folders, then any file named quarn.
InstallType Checker::detectInstallType() const {
  InstallType named = parseInstallType(o_.getenv("QUARN_INSTALL_METHOD"));
  if (named != kInstallUnknown) return named;
  auto exe = o_.executable ? o_.executable() : base::Fail(base::NewError("no executable path"));
  if (!exe) return std::string(kInstallUnknown);

  // A Homebrew executable may be started through a link outside the cellar, so the resolved path
  // is searched too. The later tests look only at the path as started.
  std::vector<std::string> forms{normalizePath(*exe)};
  if (o_.eval_symlinks)
    if (auto real = o_.eval_symlinks(*exe); real && !real->empty())
      forms.push_back(normalizePath(*real));
  for (const auto& f : forms)
    if (f.find("/cellar/quarn/") != std::string::npos) return std::string(kInstallHomebrew);

  const std::string& n = forms[0];
  if (EndsWithExecutable(n, "/.local/bin") || underToolchainBin(*exe))
    return std::string(kInstallSource);
  if (EndsWithExecutable(n, "")) return std::string(kInstallManual);
  return std::string(kInstallUnknown);
}

}  // namespace quarn::updatecheck
