/*
 * Fetches a browser archive over HTTP, checks its SHA-256 and unpacks it with libarchive, which is
 * reached through an ArchiveLibrary pointer. Download hashes the body while streaming it to a
 * temporary file and calls Unpack only when the digest matches. The files land in a ".partial"
 * folder beside the target, which takes the final name by a rename once the executable has been
 * found in it. Errors return early, so cleanup rests on destructors: the closers free archive
 * handles, and Remove deletes the temporary file and the partial folder.
 */
#include "lib/cdp/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "lib/base/crypto.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "lib/cdp/archive_library.h"

#ifndef QUARN_BROWSER_BUILD
#define QUARN_BROWSER_BUILD ""
#endif
#ifndef QUARN_BROWSER_URL
#define QUARN_BROWSER_URL ""
#endif
#ifndef QUARN_BROWSER_SHA256
#define QUARN_BROWSER_SHA256 ""
#endif
#ifndef QUARN_BROWSER_EXECUTABLE
#define QUARN_BROWSER_EXECUTABLE "chrome-linux64/chrome"
#endif

namespace quarn::lib::cdp {

namespace fs = base;
namespace filepath = base::filepath;

std::optional<BrowserBuild> PinnedBuild() {
  BrowserBuild b{QUARN_BROWSER_BUILD, QUARN_BROWSER_URL, QUARN_BROWSER_SHA256,
                 QUARN_BROWSER_EXECUTABLE};
  // A URL without a digest counts as no pin, because Download could not verify what it fetched.
  if (b.url.empty() || b.sha256.empty()) return std::nullopt;
  // Download refuses an empty name, since the name becomes the folder below root.
  if (b.name.empty()) b.name = "chromium";
  return b;
}

namespace {

// A relative path that stays below its folder once cleaned.
bool Inside(std::string_view path) {
  if (path.empty() || filepath::IsAbs(path)) return false;
  // Cleaning first resolves inner dots: "a/../b" becomes "b" and passes, "a/../../escape" becomes
  // "../escape" and fails. Matching "../" with its slash still admits a name such as "..data".
  std::string c = filepath::Clean(path);
  return c != ".." && !c.starts_with("../");
}

// A link target, relative to the link's folder, that stays inside.
bool LinkInside(std::string_view entry, std::string_view target) {
  if (target.empty() || filepath::IsAbs(target)) return false;
  // A symlink resolves from the folder that holds it. Target "../x" in entry "app/current" is
  // judged as "app/../x", which cleans to "x" and passes; the same target in a top-level entry is
  // refused.
  std::string dir = filepath::Dir(entry);
  return Inside(dir == "." ? std::string(target) : dir + "/" + std::string(target));
}

struct ReadCloser {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};
struct WriteCloser {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->write_free(a); }
};

// libarchive keeps the error text on the handle that failed, so pass the reader for read errors
// and the writer for write errors, before the handle is freed.
Error ArchiveError(const ArchiveLibrary* lib, archive* a, std::string_view what) {
  const char* msg = lib->error_string(a);
  return base::Errorf("%s: %s", what, msg ? msg : "unknown error");
}

}  // namespace

// Each entry is vetted and written before the next is read, so a refusal midway leaves earlier
// entries in dest. Download therefore gives it a folder that can be thrown away.
Error Unpack(const std::string& path, const std::string& dest) {
  auto loaded = LoadArchive();
  if (!loaded) return loaded.error();
  const ArchiveLibrary* lib = *loaded;
  std::unique_ptr<archive, ReadCloser> in(lib->read_new(), ReadCloser{lib});
  lib->read_support_filter_all(in.get());
  lib->read_support_format_all(in.get());
  if (lib->read_open_filename(in.get(), path.c_str(), 1 << 16) != ARCHIVE_OK)
    return ArchiveError(lib, in.get(), "open archive");
  std::unique_ptr<archive, WriteCloser> out(lib->write_disk_new(), WriteCloser{lib});
  // Entry names are checked above and then placed below dest, so the
  // written paths are absolute on purpose; ".." and writing through links
  // stay refused by the writer as well.
  lib->write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                             ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  while (true) {
    // The entry belongs to the reader, which reuses it for the next header; it must not be freed
    // here.
    archive_entry* e = nullptr;
    int r = lib->read_next_header(in.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry; any other status but end of archive stops the
    // unpacking.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return ArchiveError(lib, in.get(), "read archive");
    const char* raw = lib->entry_pathname(e);
    std::string name = raw ? raw : "";
    if (!Inside(name)) return base::Errorf("archive entry %q leaves %s", name, dest);
    mode_t type = lib->entry_filetype(e);
    const char* hl = lib->entry_hardlink(e);
    // Hard link targets count from the archive's root, not from the entry's folder, hence Inside
    // rather than LinkInside. The target is rewritten below dest because the writer would
    // otherwise look it up from the working directory. A symlink's text is kept as it is.
    if (hl != nullptr) {
      if (!Inside(hl)) return base::Errorf("archive entry %q links outside %s", name, dest);
      lib->entry_copy_hardlink(e, (dest + "/" + filepath::Clean(hl)).c_str());
    } else if (type == AE_IFLNK) {
      const char* t = lib->entry_symlink(e);
      if (!LinkInside(name, t ? t : ""))
        return base::Errorf("archive entry %q links outside %s", name, dest);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return base::Errorf("archive entry %q is not a file, folder or link", name);
    }
    lib->entry_copy_pathname(e, (dest + "/" + filepath::Clean(name)).c_str());
    // Keeps only the nine permission bits: 04755 becomes 0755.
    lib->entry_set_perm(e, lib->entry_perm(e) & 0777);
    if (lib->write_header(out.get(), e) != ARCHIVE_OK)
      return ArchiveError(lib, out.get(), "unpack " + name);
    if (lib->entry_size(e) > 0 && type == AE_IFREG) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      // Each block carries its own offset, so gaps in sparse files survive. The loop ends on any
      // status but OK, and only end of file counts as success.
      while ((r = lib->read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
        if (lib->write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          return ArchiveError(lib, out.get(), "unpack " + name);
      }
      if (r != ARCHIVE_EOF) return ArchiveError(lib, in.get(), "read " + name);
    }
    if (lib->write_finish_entry(out.get()) != ARCHIVE_OK)
      return ArchiveError(lib, out.get(), "unpack " + name);
  }
  // Closing applies postponed work such as folder times, so its result must be checked before the
  // deleter frees the handle.
  if (lib->write_close(out.get()) != ARCHIVE_OK) return ArchiveError(lib, out.get(), "unpack");
  return Error();
}

Result<std::string> Download(const base::Context& ctx, const BrowserBuild& build,
                             const std::string& root, const http::Client& client,
                             const ProgressFunc& progress) {
  auto say = [&](const std::string& line) {
    if (progress) progress(line);
  };
  if (build.sha256.size() != 64 || !fs::HexDecode(build.sha256))
    return Fail(base::Errorf("browser build digest is not a SHA-256: %q", build.sha256));
  // The name is joined to root and that folder is later removed whole, so names with a slash or
  // that climb out stop here.
  if (!Inside(build.name) || build.name.find('/') != std::string::npos)
    return Fail(base::Errorf("invalid browser build name %q", build.name));
  if (!Inside(build.executable))
    return Fail(base::Errorf("invalid browser executable path %q", build.executable));
  if (Error e = fs::MkdirAll(root, 0755)) return Fail(e);

  auto tmp = fs::CreateTemp(root, ".download-*");
  if (!tmp) return Fail(tmp.error());
  std::string tmp_path = tmp->Name();
  // Deletes its path on every way out of the function; an empty path disarms it.
  struct Remove {
    std::string path;
    ~Remove() {
      // best effort: a leftover temporary file is harmless
      if (!path.empty()) (void)fs::RemoveAll(path);
    }
  } remove_tmp{tmp_path};

  say(base::Sprintf("Downloading browser build %s from %s", build.name, build.url));
  auto resp = client.Get(ctx, build.url);
  if (!resp) return Fail(resp.error());
  if (resp->status_code != 200)
    return Fail(base::Errorf("GET %s: unexpected status %s", build.url, resp->status));
  base::Sha256Hash md;
  std::string buf(1 << 16, '\0');
  int64_t total = 0;
  int shown = 0;
  while (true) {
    auto n = resp->body->Read(buf.data(), buf.size());
    if (!n) return Fail(base::Errorf("read %s: %w", build.url, n.error()));
    // An empty read ends the body. A body cut short is caught by the digest check below.
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    md.Update(chunk);
    if (Error e = tmp->Write(chunk)) return Fail(e);
    total += static_cast<int64_t>(*n);
    if (resp->content_length > 0) {
      int pct = static_cast<int>(total * 100 / resp->content_length);
      // Reports once per ten percent: 9 stays silent, 12 is shown, 19 is silent, 20 is shown.
      // Without a known content length there are no such lines.
      if (pct / 10 > shown / 10) {
        shown = pct;
        say(base::Sprintf("Downloaded %d%% (%d of %d bytes)", pct, total, resp->content_length));
      }
    }
  }
  resp->body->Close();
  // Closed before unpacking, since Unpack reopens the file by path and a close can report a failed
  // write.
  if (Error e = tmp->Close()) return Fail(e);
  std::string got = fs::HexEncode(md.Sum());
  if (got != base::ToLower(build.sha256))
    return Fail(base::Errorf("checksum mismatch for %s: got %s, want %s", build.url, got,
                             base::ToLower(build.sha256)));

  std::string dest = filepath::Join({root, build.name});
  std::string partial = dest + ".partial";
  (void)fs::RemoveAll(partial);  // a leftover that stays makes Mkdir fail below
  if (Error e = fs::Mkdir(partial, 0755)) return Fail(e);
  struct Remove remove_partial {
    partial
  };
  say(base::Sprintf("Unpacking into %s", dest));
  if (Error e = Unpack(tmp_path, partial)) return Fail(e);
  auto exe = fs::Stat(filepath::Join({partial, build.executable}));
  // One execute bit of the three is enough.
  if (!exe || !exe->IsRegular() || (exe->Perm() & 0111) == 0)
    return Fail(base::Errorf("browser archive holds no %s", build.executable));
  // A rename cannot replace a folder that has content, so the old build goes first, and only now
  // that the new one has passed its checks.
  if (Error e = fs::RemoveAll(dest)) return Fail(e);
  if (Error e = fs::Rename(partial, dest)) return Fail(e);
  // The folder now lives under its final name, so the guard has nothing left to remove.
  remove_partial.path.clear();
  std::string path = filepath::Join({dest, build.executable});
  say(base::Sprintf("Browser ready at %s", path));
  return path;
}

}  // namespace quarn::lib::cdp
