/*
 * Exercises PDF text extraction at two levels: the reader called in this process, and the
 * extractor that runs a worker program and turns its crashes, silence and delays into errors.
 * Helpers build small PDFs in memory with text at known positions, so the expected Markdown can be
 * given word for word. The in-process tests cover reading order, failures and Markdown clean-up.
 * The worker tests show that text, titles, warnings and errors survive the trip, then make the
 * worker fail. Tests that need cmark-gfm, poppler-data or an address-space limit skip what they
 * cannot check without it.
 */
#include "extract/pdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "extract/pdf_reader.h"
#include "extract/testdata/pdf/pdf_writer.h"
#include "lib/base/context.h"
#include "lib/base/strings.h"
#include "lib/testkit/cmark.h"
#include "lib/testkit/env.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
namespace tp = testpdf;

std::string plainPDF() {
  return tp::build({tp::textContent({{72, 720, "Hello quarn"}, {72, 700, "Second line"}}),
                    tp::textContent({{72, 720, "Page two"}})});
}

// The rows are added left, right, left, right, from y 720 down to 720 - 14 * 7 = 622, which is not
// the column order ReadsText expects. The reader has to find the columns from the positions 72 and
// 340.
std::string twoColumnPDF() {
  std::vector<tp::Line> lines;
  for (int i = 0; i < 8; ++i) {
    lines.push_back({72, 720 - 14 * i, "Left column line " + std::to_string(i)});
    lines.push_back({340, 720 - 14 * i, "Right column line " + std::to_string(i)});
  }
  return tp::build({tp::textContent(lines)});
}

std::string scannedPDF() {
  return tp::build({"0.2 0.4 0.8 rg 72 72 300 500 re f\n"});
}

std::string encryptedPDF(const std::string& user_password) {
  tp::Encryption enc{user_password};
  return tp::build({tp::textContent({{72, 720, "Locked words"}})}, &enc);
}

TEST(PDFInProcess, ReadsText) {
  struct Case {
    const char* name;
    std::string pdf;
    std::vector<std::string> want;  // in this order
  };
  std::vector<Case> cases = {
      {"two pages", plainPDF(), {"Hello quarn", "Second line", "Page two"}},
      {"two columns read column by column",
       twoColumnPDF(),
       {"Left column line 0", "Left column line 7", "Right column line 0", "Right column line 7"}},
      {"encrypted, empty user password", encryptedPDF(""), {"Locked words"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ExtractPDFTextInProcess(c.pdf);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    const std::string& md = got->markdown;
    EXPECT_EQ(md, std::string(base::TrimSpace(md))) << "not trimmed";
    size_t at = 0;
    for (const std::string& w : c.want) {
      size_t next = md.find(w, at);
      ASSERT_NE(next, std::string::npos) << "missing or out of order: " << w << " in\n" << md;
      at = next + w.size();
    }
  }
}

TEST(PDFInProcess, Failures) {
  std::string plain = plainPDF();
  struct Case {
    const char* name;
    std::string pdf;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {"garbage", "this is not a PDF at all", "open PDF: "},
      {"empty", "", "open PDF: "},
      {"user password needed", encryptedPDF("secret"), "open PDF: "},
      {"truncated in the header", plain.substr(0, 12), "open PDF: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    auto got = ExtractPDFTextInProcess(c.pdf);
    // The capture ends before the first assertion, because a failing ASSERT leaves the function
    // and standard error would stay redirected.
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.has_value()) << got->markdown;
    EXPECT_TRUE(got.error().Message().starts_with(c.prefix)) << got.error().Message();
    EXPECT_GT(got.error().Message().size(), c.prefix.size()) << "no cause";
    EXPECT_EQ(printed, "") << "the reader wrote to standard error";
  }
}

TEST(PDFInProcess, TruncatedDocumentNeverYieldsGarbage) {
  // Poppler rebuilds a damaged cross-reference table, so a cut file may
  // still give the text of its whole pages; anything else is an error.
  std::string plain = plainPDF();
  for (size_t len = 0; len < plain.size(); len += 7) {
    auto got = ExtractPDFTextInProcess(plain.substr(0, len));
    if (got) {
      EXPECT_NE(got->markdown.find("Hello quarn"), std::string::npos) << len;
    }
  }
}

TEST(PDFInProcess, NoTextLayer) {
  auto got = ExtractPDFTextInProcess(scannedPDF());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNoExtractableText));
  EXPECT_EQ(got.error().Message(), "PDF contains no extractable text");
}

// Pages of a manual: a running header, a page number at the foot, and a
// paragraph that runs on from one page to the next.
std::string manualPDF(int pages, const std::string& header = "The Fontconfig User Manual") {
  std::vector<std::string> streams;
  for (int i = 1; i <= pages; ++i) {
    std::vector<tp::Line> lines =
        tp::plainLines(72, 700,
                       {"Body text of page " + std::to_string(i) + " runs on",
                        "to the end of page " + std::to_string(i) + ", where it stops."});
    // Header and page number are added after the body although they stand above and below it, so
    // the header comes first in the Markdown only if the reader goes by position.
    lines.push_back({72, 750, tp::escaped(header)});
    lines.push_back({300, 40, std::to_string(i)});
    streams.push_back(tp::textContent(lines));
  }
  return tp::build(streams);
}

// Page breaks are paragraph breaks; a header on most pages stays only where
// it first stands, a page number goes, the same line on too few pages
// stays.
TEST(PDFMarkdown, PageBreaksAndRunningLines) {
  auto four = ExtractPDFTextInProcess(manualPDF(4));
  ASSERT_TRUE(four.has_value()) << four.error().Message();
  const std::string& md = four->markdown;
  EXPECT_EQ(md.find('\f'), std::string::npos) << md;
  EXPECT_TRUE(md.starts_with("The Fontconfig User Manual\n\nBody text of page 1")) << md;
  // The search starts at 20 to pass over the header's first appearance, where "User Manual" begins
  // at offset 15; a hit from there on would be a repeat from a later page.
  EXPECT_EQ(md.find("User Manual", 20), std::string::npos) << md;
  for (int i = 1; i <= 4; ++i) {
    std::string body = "Body text of page " + std::to_string(i) + " runs on\nto the end of page " +
                       std::to_string(i) + ", where it stops.";
    EXPECT_NE(md.find(body), std::string::npos) << md;
    EXPECT_EQ(md.find("\n" + std::to_string(i) + "\n"), std::string::npos) << md;
  }
  // Page 1 ends with a full stop, so the page break becomes a blank line. specificationPDF has the
  // other case, a page that ends in mid-sentence, where a single line feed is expected.
  EXPECT_NE(md.find("stops.\n\nBody text of page 2"), std::string::npos) << md;

  // Two pages are too few to tell a running header from the text.
  auto two = ExtractPDFTextInProcess(manualPDF(2));
  ASSERT_TRUE(two.has_value()) << two.error().Message();
  EXPECT_NE(two->markdown.find("The Fontconfig User Manual"), std::string::npos) << two->markdown;
  EXPECT_EQ(two->markdown.find('\f'), std::string::npos) << two->markdown;
}

// Text that reads as Markdown unless escaped shows, rendered, exactly the
// PDF's words.
TEST(PDFMarkdown, RendersAsThePDFsWords) {
  // Unescaped, lines like these would become headings, HTML tags, emphasis, links, lists or
  // quotes. Two pairs depend on their order: "|---|---|" under "a | b" makes a table, and "---"
  // under "Heading?" turns that line into a heading.
  const std::vector<std::string> lines = {
      "# Value: 3",
      "<match target=\"font\">",
      "<fontconfig>",
      "*bold* and _under_ and 2*3*4",
      "`code` and ~/path and ~struck~",
      "[link](http://example.com) and [1]",
      "1. not a list",
      "- not an item",
      "> not a quote",
      "a | b",
      "|---|---|",
      "&amp; and AT&T",
      "Heading?",
      "---",
  };
  std::string pdf = tp::build({tp::textContent(tp::plainLines(72, 740, lines))});
  auto got = ExtractPDFTextInProcess(pdf);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  auto html = lib::testkit::RenderGfm(got->markdown);
  if (!html) GTEST_SKIP() << "cmark-gfm not installed";
  std::string want, seen;
  for (const std::string& l : lines) want += l + " ";
  // White space is dropped from both sides because rendering may break and join lines differently.
  // The other characters are still compared in order, so a lost "*" or a swallowed "<fontconfig>"
  // fails.
  auto words = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '\n' && c != '\t') out += c;
    return out;
  };
  EXPECT_EQ(words(lib::testkit::RenderedText(*html)), words(want)) << got->markdown << "\n"
                                                                   << *html;
}

// A standard's pages: its title line repeated as the header of the
// later pages, bullets that the reader puts apart from their items, and a
// sentence cut by the page break.
std::string specificationPDF(const std::string& info_title = "") {
  const std::string title = "Shared MIME-info Database";
  std::vector<std::string> streams;
  // A bullet and its item are separate pieces at the same height, at x 72 and x 90, so the reader
  // has to join them into one list item. The title stands on three pages, which is enough for its
  // repeats to be dropped, while the header of the two-page manual stays.
  streams.push_back(tp::textContent({{72, 750, title},
                                     {72, 720, "This document describes a format."},
                                     {72, 690, "\x95"},
                                     {90, 690, "Applications find types"},
                                     {72, 660, "\x95"},
                                     {90, 660, "Packages add types"},
                                     {72, 630, "The database is made of files that the"}}));
  streams.push_back(tp::textContent({{72, 750, title}, {72, 720, "packages install."}}));
  streams.push_back(tp::textContent({{72, 750, title}, {72, 720, "The end."}}));
  return tp::build(streams, nullptr, nullptr, info_title);
}

// The title line stays where it first stands and is the title when the
// metadata names none; bullets are list items; the sentence is whole.
TEST(PDFMarkdown, TitleBulletsAndSentencesAcrossPages) {
  auto got = ExtractPDFTextInProcess(specificationPDF());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->markdown,
            "Shared MIME-info Database\nThis document describes a format.\n\n"
            "- Applications find types\n\n- Packages add types\n\n"
            "The database is made of files that the\npackages install.\n\nThe end.");
  EXPECT_EQ(got->title, "Shared MIME-info Database");

  auto named = ExtractPDFTextInProcess(specificationPDF("The Database, Version 0.21"));
  ASSERT_TRUE(named.has_value()) << named.error().Message();
  EXPECT_EQ(named->title, "The Database, Version 0.21");
  EXPECT_EQ(named->markdown, got->markdown);
}

// The program at worker_path has to know the failing modes "segv", "abort", "exit3", "silent" and
// "hang" as well as kPDFWorkerCommand. The main function in pdf_worker_main.cpp answers any other
// first argument with exit status 2, so it cannot serve the tests that pass those modes.
BuiltInPDFOptions workerOptions(std::vector<std::string> args = {std::string(kPDFWorkerCommand)}) {
  BuiltInPDFOptions o;
  o.worker_path = QUARN_PDF_WORKER;
  o.worker_args = std::move(args);
  o.timeout = std::chrono::seconds(30);
  return o;
}

TEST(BuiltInPDFExtractor, AnswersCrossTheWorker) {
  auto ex = NewBuiltInPDFExtractor(workerOptions());
  auto text = ex->Extract(Background(), plainPDF());
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_TRUE(text->markdown.starts_with("Hello quarn")) << text->markdown;
  EXPECT_TRUE(text->markdown.ends_with("Page two")) << text->markdown;
  EXPECT_EQ(text->title, "Hello quarn");
  // The line break in this title has to become one space before the answer is encoded:
  // pdfwire::encode leaves out a title that holds a line feed, and the text's first line would
  // then be reported in its place.
  auto titled = ex->Extract(Background(), specificationPDF("Named in\r\nthe metadata"));
  ASSERT_TRUE(titled.has_value()) << titled.error().Message();
  EXPECT_EQ(titled->title, "Named in the metadata");

  auto none = ex->Extract(Background(), scannedPDF());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), ErrNoExtractableText));

  auto locked = ex->Extract(Background(), encryptedPDF("secret"));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().Message(), "open PDF: document is encrypted and needs a password");

  auto garbage = ex->Extract(Background(), std::string(5000, '\x01'));
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().Message().starts_with("open PDF: ")) << garbage.error().Message();
}

// A Japanese line in a CID font of Adobe-Japan1, under a Latin one.
std::string japanesePDF(bool latin_too) {
  tp::CIDFont font;
  std::string stream = tp::cidLine(72, 700, "日本語のテキスト");
  // With the Latin line the document still has text when the maps are missing, so the outcome is a
  // warning; without it no text is left and the outcome is an error.
  if (latin_too) stream = tp::textContent({{72, 740, "Latin words"}}) + stream;
  return tp::build({stream}, nullptr, &font);
}

// Without poppler-data the CJK text is missing: a warning, or the error,
// says so and names the package; with it every character comes out.
TEST(BuiltInPDFExtractor, CharacterMapsOfCJKFonts) {
  // An empty data folder stands for a machine without poppler-data, so the checks that use it give
  // the same result whether or not the package is installed.
  lib::testkit::TempDir empty;
  BuiltInPDFOptions without = workerOptions();
  without.data_dir = empty.Path();
  auto ex = NewBuiltInPDFExtractor(without);

  auto mixed = ex->Extract(Background(), japanesePDF(true));
  ASSERT_TRUE(mixed.has_value()) << mixed.error().Message();
  // Only the first 11 characters, the length of "Latin words", are compared, because what the
  // Japanese line leaves behind without its maps is not fixed.
  EXPECT_EQ(mixed->markdown.substr(0, 11), "Latin words") << mixed->markdown;
  EXPECT_EQ(mixed->warnings,
            std::vector<std::string>{
                "its fonts need the Adobe-Japan1 character maps of poppler-data, which is not "
                "installed, so their text is missing or unreadable (install the Debian package "
                "poppler-data)"});

  auto only = ex->Extract(Background(), japanesePDF(false));
  ASSERT_FALSE(only.has_value()) << only->markdown;
  EXPECT_TRUE(base::Is(only.error(), ErrNoExtractableText));
  EXPECT_EQ(only.error().Message(),
            "PDF contains no extractable text: its fonts need the Adobe-Japan1 character maps of "
            "poppler-data, which is not installed (install the Debian package poppler-data)");

  // A Latin document needs no maps and says nothing.
  auto plain = ex->Extract(Background(), plainPDF());
  ASSERT_TRUE(plain.has_value()) << plain.error().Message();
  EXPECT_TRUE(plain->warnings.empty());

  // Called without a folder, the function reports on the installed data. The skip comes this late
  // so that the checks above run on every machine and only the part that needs real maps is left
  // out.
  if (!MissingCharacterMaps().empty()) GTEST_SKIP() << "poppler-data is not installed";
  auto with = NewBuiltInPDFExtractor(workerOptions())->Extract(Background(), japanesePDF(true));
  ASSERT_TRUE(with.has_value()) << with.error().Message();
  EXPECT_EQ(with->markdown, "Latin words\n\n日本語のテキスト");
  EXPECT_TRUE(with->warnings.empty());
}

// A collection counts as present only when both its cMap file and its cidToUnicode file exist;
// empty files are enough. The first file alone leaves the list unchanged, and the second removes
// Adobe-Japan1 and nothing else. Whole vectors are compared, so the result must keep the order of
// kCJKCollections.
TEST(MissingCharacterMaps, NamesTheCollectionsWithoutTheirMaps) {
  lib::testkit::TempDir dir;
  std::vector<std::string> all(std::begin(kCJKCollections), std::end(kCJKCollections));
  EXPECT_EQ(MissingCharacterMaps(dir.Path()), all);
  dir.WriteFile("cMap/Adobe-Japan1/UniJIS-UCS2-H", "");
  EXPECT_EQ(MissingCharacterMaps(dir.Path()), all) << "the cidToUnicode file is needed too";
  dir.WriteFile("cidToUnicode/Adobe-Japan1", "");
  all.erase(std::find(all.begin(), all.end(), "Adobe-Japan1"));
  EXPECT_EQ(MissingCharacterMaps(dir.Path()), all);
}

// Two modes die by a signal, one exits with status 3 and one gives no answer. The caller must get
// an ordinary error that names the cause and stay alive itself, as the later cases run in the same
// process.
TEST(BuiltInPDFExtractor, BrokenReaderIsAnError) {
  struct Case {
    const char* mode;
    std::string want;
  };
  std::vector<Case> cases = {
      {"segv", "PDF extraction panicked: signal: segmentation fault"},
      {"abort", "PDF extraction panicked: signal: aborted"},
      {"exit3", "PDF extraction panicked: exit status 3"},
      {"silent", "PDF extraction panicked: PDF reader gave no answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto got = NewBuiltInPDFExtractor(workerOptions({c.mode}))->Extract(Background(), plainPDF());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// A worker that is absent, a folder or not executable is reported as the
// missing reader, with the place it was looked for.
TEST(BuiltInPDFExtractor, MissingReaderSaysWhereItWasLookedFor) {
  lib::testkit::TempDir dir;
  // The file has a valid script line, so the missing execute permission is what rules it out. The
  // folder made next has mode 0700, whose execute bit is set, so a check of permissions alone
  // would accept it.
  const std::string plain_file = dir.WriteFile("not-executable", "#!/bin/sh\n");
  ::mkdir(dir.Join("folder").c_str(), 0700);
  for (const std::string& path : {dir.Join("absent"), dir.Join("folder"), plain_file}) {
    BuiltInPDFOptions missing = workerOptions();
    missing.worker_path = path;
    auto got = NewBuiltInPDFExtractor(missing)->Extract(Background(), plainPDF());
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_TRUE(base::Is(got.error(), ErrPDFReaderMissing)) << got.error().Message();
    EXPECT_EQ(got.error().Message(),
              "the PDF reader is missing: quarn-pdf-worker was looked for at " + path +
                  " (install it beside quarn, or set external_pdf_to_md_converter_command)");
  }
}

TEST(BuiltInPDFExtractor, HangingReaderIsKilled) {
  BuiltInPDFOptions o = workerOptions({"hang"});
  o.timeout = std::chrono::milliseconds(300);
  auto got = NewBuiltInPDFExtractor(o)->Extract(Background(), plainPDF());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "PDF extraction panicked: PDF reader did not finish within 300ms");

  // The caller's own cancellation is returned as it is.
  auto [ctx, cancel] = base::WithCancel(Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  // This run keeps the 30 second limit of workerOptions, so the cancellation after about 100 ms
  // comes first and the result cannot be confused with a timeout.
  auto cancelled = NewBuiltInPDFExtractor(workerOptions({"hang"}))->Extract(ctx, plainPDF());
  // The thread is joined before the assertions: a failing ASSERT returns from the function, and
  // destroying a thread that is still joinable terminates the whole program.
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), base::Canceled);

  // A context that ended before the call starts nothing.
  auto ended = NewBuiltInPDFExtractor(workerOptions({"hang"}))->Extract(ctx, plainPDF());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), base::Canceled);
}

TEST(BuiltInPDFExtractor, MemoryLimitHolds) {
  if (!kPDFMemoryLimitApplied) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  // The worker cannot even hold a document larger than its limit.
  BuiltInPDFOptions o = workerOptions();
  o.memory_limit = 32 << 20;
  auto got = NewBuiltInPDFExtractor(o)->Extract(Background(), std::string(64 << 20, ' '));
  ASSERT_FALSE(got.has_value());
  // Only the prefix is compared, since a worker short of memory may end in more than one way.
  EXPECT_TRUE(got.error().Message().starts_with("PDF extraction panicked: "))
      << got.error().Message();
}

}  // namespace
}  // namespace quarn::extract
