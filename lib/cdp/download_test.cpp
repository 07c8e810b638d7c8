/*
 * Runs Unpack and Download against archives built in memory with libarchive. MakeArchive turns a
 * list of Entry values into bytes; the Unpack tests write them to a file in a temporary folder,
 * while the Download test serves them from a loopback server and takes the digest from the same
 * bytes. Error texts are compared literally, so rewording a message in the code under test means
 * changing the expectations here. The steps of the Download test share one root and build on each
 * other in order.
 */
#include "lib/cdp/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "lib/base/crypto.h"
#include "lib/base/fs.h"
#include "lib/testkit/env.h"
#include "lib/testkit/server.h"

namespace quarn::lib::cdp {
namespace {

// The defaults describe a plain file with mode 0644, so a case spells out only what differs. The
// tables below fill the fields by position, so their order matters.
struct Entry {
  std::string name = {};
  std::string data = {};
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string link = {};  // symlink target, or hard link target when type is 0
};

// An archive in memory: "zip" or "tar.gz".
std::string MakeArchive(const std::vector<Entry>& entries, bool zip) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // The whole archive must fit into this 1 MiB buffer; libarchive counts the bytes written in
  // used.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    // libarchive has no file type for hard links: such an entry is a regular file with a link
    // target set, so type 0 marks it here and is never passed on.
    if (e.type == 0) {
      archive_entry_set_filetype(en, AE_IFREG);
      archive_entry_set_hardlink(en, e.link.c_str());
    } else {
      archive_entry_set_filetype(en, e.type);
    }
    archive_entry_set_perm(en, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(en, e.link.c_str());
    // The size goes into the header, so it has to be set before the header is written.
    if (e.type == AE_IFREG) archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, en);
    if (e.type == AE_IFREG && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  // Closing flushes the compressor and writes the archive's trailer, so used is final only after
  // this call.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// No entry exists for the folder "app/lib", so this also shows that missing parents are created.
// The entry "app/suid" carries mode 04755 to show that the set-user-id bit is dropped while the
// file itself is accepted.
TEST(Unpack, KeepsFilesModesAndInnerLinks) {
  for (bool zip : {true, false}) {
    SCOPED_TRACE(zip ? "zip" : "tar.gz");
    testkit::TempDir t;
    std::string arc = t.WriteFile("a.bin", MakeArchive(
                                               {
                                                   {"app/", "", AE_IFDIR, 0755},
                                                   {"app/run", "#!/bin/sh\n", AE_IFREG, 0755},
                                                   {"app/lib/data.txt", "data"},
                                                   {"app/current", "", AE_IFLNK, 0777, "run"},
                                                   {"app/suid", "x", AE_IFREG, 04755},
                                               },
                                               zip));
    std::string dest = t.Join("out");
    // An Error is true when it holds a failure, so ASSERT_FALSE means the call succeeded.
    ASSERT_FALSE(base::Mkdir(dest, 0755));
    Error e = Unpack(arc, dest);
    ASSERT_FALSE(e) << e.Message();
    EXPECT_EQ(*base::ReadFile(dest + "/app/run"), "#!/bin/sh\n");
    // Only the owner's execute bit is checked, as the umask can clear the others.
    EXPECT_NE(base::Stat(dest + "/app/run")->Perm() & 0100, 0u);
    EXPECT_EQ(*base::ReadFile(dest + "/app/lib/data.txt"), "data");
    EXPECT_EQ(base::Stat(dest + "/app/suid")->Perm() & 04000, 0u);
    if (!zip) {
      // Lstat looks at the link itself; following it would find the regular file "app/run".
      EXPECT_TRUE(base::Lstat(dest + "/app/current")->IsSymlink());
    }
  }
}

TEST(Unpack, RefusesEntriesThatLeaveTheFolder) {
  struct Case {
    const char* name;
    Entry entry;
    // Only the start of the message, because the full text of most cases ends with the temporary
    // folder's path.
    const char* want;
  };
  // The symlink named "link" sits at the top level, so "../escape" leaves the folder at once; one
  // level down the same target would be accepted.
  std::vector<Case> cases = {
      {"dot-dot", {"../escape", "x"}, "archive entry \"../escape\" leaves "},
      {"nested dot-dot", {"a/../../escape", "x"}, "archive entry \"a/../../escape\" leaves "},
      {"absolute",
       {"/tmp/quarn-escape-abs", "x"},
       "archive entry \"/tmp/quarn-escape-abs\" leaves "},
      {"symlink up",
       {"link", "", AE_IFLNK, 0777, "../escape"},
       "archive entry \"link\" links outside "},
      {"symlink absolute",
       {"link", "", AE_IFLNK, 0777, "/etc"},
       "archive entry \"link\" links outside "},
      {"hard link up", {"hard", "", 0, 0644, "../escape"}, "archive entry \"hard\" links outside "},
      {"fifo",
       {"pipe", "", AE_IFIFO, 0644},
       "archive entry \"pipe\" is not a file, folder or link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir t;
    // A harmless entry comes first, so the refusal has to come from the case's own entry after
    // unpacking has begun.
    std::string arc = t.WriteFile("a.tar.gz", MakeArchive({{"ok.txt", "fine"}, c.entry}, false));
    std::string dest = t.Join("out");
    ASSERT_FALSE(base::Mkdir(dest, 0755));
    Error e = Unpack(arc, dest);
    ASSERT_TRUE(e);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(e.Message().rfind(c.want, 0), 0u) << e.Message();
    // The target is the folder "out" below the temporary folder, so "../escape" would land beside
    // it, at this path.
    EXPECT_FALSE(base::Exists(t.Join("escape")));
    EXPECT_FALSE(base::Exists("/tmp/quarn-escape-abs"));
  }
}

TEST(Download, ChecksTheDigestBeforeUnpacking) {
  testkit::TempDir t;
  testkit::LoopbackServer srv;
  std::string good = MakeArchive({{"b/chrome", "#!/bin/sh\necho hi\n", AE_IFREG, 0755}}, true);
  srv.Get("/b.zip", testkit::Reply::Text(good).Header("Content-Type", "application/zip"));
  BrowserBuild build{"build-1", srv.Url("/b.zip"), base::Sha256Hex(good), "b/chrome"};
  std::vector<std::string> lines;
  auto progress = [&](const std::string& l) { lines.push_back(l); };
  http::Client client;

  std::string root = t.Join("root");
  auto wrong = build;
  wrong.sha256 = base::Sha256Hex("something else");
  // The server sends the good archive, so the message's "got" is the true digest and its "want"
  // the altered one.
  auto bad = Download(Background(), wrong, root, client, progress);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "checksum mismatch for " + build.url + ": got " + build.sha256 +
                                       ", want " + wrong.sha256);
  // Neither the final folder nor a partial one may appear, as the mismatch stops Download before
  // it creates them.
  EXPECT_FALSE(base::Exists(root + "/build-1"));
  EXPECT_TRUE(base::ReadDir(root)->empty());  // no temporary file left

  auto ok = Download(Background(), build, root, client, progress);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, root + "/build-1/b/chrome");
  EXPECT_EQ(*base::ReadFile(*ok), "#!/bin/sh\necho hi\n");
  EXPECT_EQ(lines.front(), "Downloading browser build build-1 from " + build.url);
  EXPECT_EQ(lines.back(), "Browser ready at " + *ok);

  auto noexe = build;
  noexe.executable = "b/missing";
  // The archive and digest are good here, so the failure comes after unpacking, while the new
  // files are still in the partial folder. The null callback shows that progress is optional.
  auto missing = Download(Background(), noexe, root, client, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "browser archive holds no b/missing");
  EXPECT_TRUE(base::Exists(*ok));  // the installed build stays

  auto gone = build;
  gone.url = srv.Url("/nothing.zip");
  auto nf = Download(Background(), gone, root, client, nullptr);
  ASSERT_FALSE(nf);
  EXPECT_EQ(nf.error().Message(), "GET " + gone.url + ": unexpected status 404 Not Found");

  auto undigested = build;
  // Three characters instead of 64 are refused before any request is sent.
  undigested.sha256 = "abc";
  EXPECT_FALSE(Download(Background(), undigested, root, client, nullptr));
}

}  // namespace
}  // namespace quarn::lib::cdp
