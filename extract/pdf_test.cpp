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
#include "lib/testkit/env.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
namespace tp = testpdf;

std::string plainPDF() {
  return tp::build({tp::textContent({{72, 720, "Hello quarn"}, {72, 700, "Second line"}}),
                    tp::textContent({{72, 720, "Page two"}})});
}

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
    EXPECT_EQ(*got, std::string(base::TrimSpace(*got))) << "not trimmed";
    size_t at = 0;
    for (const std::string& w : c.want) {
      size_t next = got->find(w, at);
      ASSERT_NE(next, std::string::npos) << "missing or out of order: " << w << " in\n" << *got;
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
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(got.has_value()) << *got;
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
      EXPECT_NE(got->find("Hello quarn"), std::string::npos) << len;
    }
  }
}

TEST(PDFInProcess, NoTextLayer) {
  auto got = ExtractPDFTextInProcess(scannedPDF());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNoExtractableText));
  EXPECT_EQ(got.error().Message(), "PDF contains no extractable text");
}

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
  EXPECT_TRUE(text->starts_with("Hello quarn")) << *text;
  EXPECT_TRUE(text->ends_with("Page two")) << *text;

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
  auto cancelled = NewBuiltInPDFExtractor(workerOptions({"hang"}))->Extract(ctx, plainPDF());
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
  EXPECT_TRUE(got.error().Message().starts_with("PDF extraction panicked: "))
      << got.error().Message();
}

}  // namespace
}  // namespace quarn::extract
