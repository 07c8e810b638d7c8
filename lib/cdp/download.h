// Downloading and unpacking a browser build.
//
// A BrowserBuild names an archive by address and SHA-256 digest, the folder
// it unpacks into and the executable inside it. Download fetches the archive
// into a temporary file beside the target, checks the digest before anything
// is unpacked, unpacks into a fresh folder and reports the executable's
// path. Unpack refuses entries that would land outside the target folder
// (absolute paths, "..", links that point out of it) and kinds other than
// files, folders and links; set-user-id bits are not restored.
//
// The functions are safe to call from any thread, but two downloads into
// the same folder at once trample on each other.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/http/http.h"

namespace quarn::lib::cdp {

struct BrowserBuild {
  std::string name;        // the folder the build unpacks into
  std::string url;         // the archive's address
  std::string sha256;      // the archive's digest, 64 hex digits
  std::string executable;  // the executable's path inside the unpacked archive
};

// The build pinned by this program's build settings (QUARN_BROWSER_BUILD,
// QUARN_BROWSER_URL, QUARN_BROWSER_SHA256, QUARN_BROWSER_EXECUTABLE), or
// none when no address and digest were given.
std::optional<BrowserBuild> PinnedBuild();

// Receives progress lines.
using ProgressFunc = std::function<void(const std::string& line)>;

// Downloads build into root/<name> (root is created; an existing build
// folder is replaced only after the new one has unpacked) and returns the
// executable's path. Errors: the HTTP failure or status, "checksum mismatch
// for URL: got X, want Y", the unpack error, "browser archive holds no PATH".
Result<std::string> Download(const base::Context& ctx, const BrowserBuild& build,
                             const std::string& root, const http::Client& client,
                             const ProgressFunc& progress);

// Unpacks the archive file (zip, tar and their usual compressions) into
// dest, which must exist.
Error Unpack(const std::string& archive, const std::string& dest);

}  // namespace quarn::lib::cdp
