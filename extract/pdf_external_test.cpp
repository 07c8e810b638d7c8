/*
 * Tests the external converter in three ways: its construction alone, its handling of files and
 * results with a fake runner, and whole conversions with shell scripts as real child processes.
 * The fake runner inspects the temporary PDF during the run, because Extract has removed it by the
 * time a test gets its result. The ExecConverter fixture installs a script, builds the child's
 * environment around it and converts a fixed document. Several tests finish by checking that the
 * temporary folder is empty, so they need a folder that nothing else writes to.
 */
#include "extract/pdf_external.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/testkit/env.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
using lib::testkit::FakeExecutable;
using lib::testkit::TempDir;
using namespace std::chrono_literals;

// Some cases hold two faults to pin the order of the checks: an empty command with a zero time-out
// reports the command, and "conv" with a zero time-out reports the placeholder.
TEST(NewExternalPDFExtractor, Validation) {
  struct Case {
    std::string command;
    Duration timeout;
    std::string want;  // "" for success
  };
  // Ends just before the number, so a case adds the count it expects: "0)" or "2)".
  const std::string placeholder_error =
      "external PDF converter command must contain exactly one {input} placeholder (found ";
  std::vector<Case> cases = {
      {"conv {input}", 1s, ""},
      {"conv --in={input} -o -", 1s, ""},
      {"   ", 1s, "external PDF converter command is empty"},
      {"", 0s, "external PDF converter command is empty"},
      {"conv 'x {input}", 1s, "parse external PDF converter command: unterminated single quote"},
      {"conv", 1s, placeholder_error + "0)"},
      {"conv {input} {input}", 1s, placeholder_error + "2)"},
      {"conv --pair={input}{input}", 1s, placeholder_error + "2)"},
      {"conv", 0s, placeholder_error + "0)"},
      {"conv {input}", 0s, "external PDF converter timeout must be positive"},
      {"conv {input}", -5s, "external PDF converter timeout must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // An empty environment will do here, since construction does not look the program up.
    auto got = NewExternalPDFExtractor(c.command, c.timeout, {});
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ((*got)->Timeout(), c.timeout);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

// A runner that records what it was asked to run and acts as told.
struct fakeRunner final : pdfCommandRunner {
  // What the run is to produce: the two outputs offered to the buffers and the error returned.
  std::string out, err;
  Error result;
  // The records are mutable because Run is const in the interface. They are written without a
  // lock, so one fake must not serve two threads at once.
  mutable std::string program;
  mutable std::vector<std::string> args;
  mutable std::string seen_content;
  // Permission bits of the temporary file, taken during the run; 0 when it could not be examined.
  mutable unsigned seen_mode = 0;
  // The temporary file's path as found among the arguments; empty as long as nothing has run.
  mutable std::string input;

  Error Run(const Context&, const std::string& prog, const std::vector<std::string>& a,
            boundedBuffer& o, boundedBuffer& e) const override {
    program = prog;
    args = a;
    // The file is recognised by the "quarn-" in its name, and a leading "--in=" is cut off:
    // "--in=/t/quarn-1.pdf" gives "/t/quarn-1.pdf". Should several words match, the last one
    // counts.
    for (const std::string& w : a)
      if (base::Contains(w, "quarn-")) input = std::string(base::TrimPrefix(w, "--in="));
    auto content = base::ReadFile(input);
    if (content) seen_content = *content;
    if (auto st = base::Stat(input)) seen_mode = st->Perm();
    // Goes through Write, so an output over the limit sets the overflow flag just as with the real
    // runner.
    o.Write(out);
    e.Write(err);
    return result;
  }
};

TEST(ExternalPDFExtractor, TemporaryFileAndArguments) {
  TempDir tmp("quarn test dir *");  // spaces in the temporary folder's path
  auto runner = std::make_shared<fakeRunner>();
  runner->out = "\n  # Title\n\nbody\n\n";
  auto ex = newExternalPDFExtractor("conv --mode 'a b' \"{input}\" --in={input}x", 1s, runner,
                                    tmp.Path());
  // Two placeholders: refused before anything runs.
  ASSERT_FALSE(ex.has_value());

  ex = newExternalPDFExtractor("conv --mode 'a b' \"{input}\"", 1s, runner, tmp.Path());
  ASSERT_TRUE(ex.has_value()) << ex.error().Message();
  // The call returns only after the temporary file is gone, so its content and mode are checked
  // below from what the runner recorded.
  auto got = (*ex)->Extract(Background(), "%PDF-1.4 bytes");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Only the outer white space goes: the newline and two spaces before the title and the newlines
  // at the end. The blank line inside stays.
  EXPECT_EQ(got->markdown, "# Title\n\nbody");
  EXPECT_EQ(runner->program, "conv");
  // The program's name is not among the arguments. The quoted 'a b' and the path with spaces each
  // remain one word.
  ASSERT_EQ(runner->args.size(), 3u);
  EXPECT_EQ(runner->args[0], "--mode");
  EXPECT_EQ(runner->args[1], "a b");
  // A reference into the runner's record: the next Extract with this runner replaces args, so path
  // must not be used after that.
  const std::string& path = runner->args[2];
  EXPECT_EQ(base::filepath::Dir(path), tmp.Path());
  EXPECT_TRUE(base::HasPrefix(base::filepath::Base(path), "quarn-")) << path;
  EXPECT_TRUE(base::HasSuffix(path, ".pdf")) << path;
  EXPECT_EQ(runner->seen_content, "%PDF-1.4 bytes");
  EXPECT_EQ(runner->seen_mode, 0600u);
  EXPECT_FALSE(base::Exists(path)) << "temporary file left behind";

  // Only the placeholder inside a word is replaced.
  auto inner = newExternalPDFExtractor("conv --in={input}", 1s, runner, tmp.Path());
  ASSERT_TRUE(inner.has_value());
  ASSERT_TRUE((*inner)->Extract(Background(), "x").has_value());
  ASSERT_EQ(runner->args.size(), 1u);
  // input is the word without "--in=", so adding that back must give the whole argument, with
  // nothing else in it changed.
  EXPECT_EQ(runner->args[0], "--in=" + runner->input);
}

TEST(ExternalPDFExtractor, Outcomes) {
  TempDir tmp;
  // One error serves as the fake's result and as the target of the Is check below, which shows
  // that the cause stays reachable through the wrapping.
  Error exit1 = base::NewError("exit status 1");
  struct Case {
    const char* name;
    std::string out, err;
    Error result;
    std::string want;  // the text or the error
    bool ok;
  };
  // The overflow cases offer 10485761 bytes, one more than the limit. The last of them also has a
  // failed run and text on standard error, and neither may appear in the message.
  std::vector<Case> cases = {
      {"stdout trimmed", " text \n", "warning: ignored", Error(), "text", true},
      {"blank output", "\n \n\t\n", "", Error(), "external PDF converter returned empty output",
       false},
      {"failure with stderr", "partial", "  bad page 3\n", exit1,
       "external PDF converter failed: exit status 1: bad page 3", false},
      {"failure without stderr", "", " \n", exit1, "external PDF converter failed: exit status 1",
       false},
      {"overflow beats success", std::string(kPDFStdoutLimit + 1, 'a'), "", Error(),
       "external PDF converter output exceeds 10 MiB limit", false},
      {"overflow beats failure", std::string(kPDFStdoutLimit + 1, 'a'), "boom", exit1,
       "external PDF converter output exceeds 10 MiB limit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh runner for each case, so that a path recorded by an earlier one cannot satisfy the
    // checks.
    auto runner = std::make_shared<fakeRunner>();
    runner->out = c.out;
    runner->err = c.err;
    runner->result = c.result;
    auto ex = newExternalPDFExtractor("conv {input}", 1s, runner, tmp.Path());
    ASSERT_TRUE(ex.has_value());
    auto got = (*ex)->Extract(Background(), "pdf");
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(got->markdown, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.want);
      // The overflow error takes the place of the run's error and does not wrap it, so that case
      // is left out here.
      if (c.result && c.want.find("failed") != std::string::npos) {
        EXPECT_TRUE(base::Is(got.error(), c.result));
      }
    }
    EXPECT_FALSE(base::Exists(runner->input)) << "temporary file left behind";
  }
  // Looks at the folder as a whole, which would also reveal a file the runner never saw.
  EXPECT_TRUE(base::ReadDir(tmp.Path())->empty());

  // No temporary folder: nothing runs.
  auto runner = std::make_shared<fakeRunner>();
  // Construction succeeds because it does not touch the folder; the missing folder shows only when
  // Extract creates its file.
  auto ex = newExternalPDFExtractor("conv {input}", 1s, runner, tmp.Join("missing"));
  auto got = (*ex)->Extract(Background(), "pdf");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::HasPrefix(got.error().Message(), "create temporary PDF: open "))
      << got.error().Message();
  EXPECT_TRUE(base::Is(got.error(), base::ErrNotExist));
  // The fake sets program on every run, so an empty one proves that it was not called.
  EXPECT_EQ(runner->program, "") << "ran without a file";

  // A context that already ended: its error, nothing created.
  auto [ctx, cancel] = base::WithCancel(Background());
  cancel();
  // This extractor still points at the missing folder. Getting Canceled and not the error of
  // creating the file shows that the context is checked first.
  got = (*ex)->Extract(ctx, "pdf");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), base::Canceled);
}

TEST(boundedBuffer, KeepsTheLimitAndTakesEverything) {
  boundedBuffer b(5);
  EXPECT_EQ(b.Write("abc"), 3u);
  EXPECT_FALSE(b.Overflowed());
  EXPECT_EQ(b.Write("de"), 2u);
  EXPECT_FALSE(b.Overflowed()) << "exactly full is not an overflow";
  // 3 + 2 bytes have filled the limit of 5, so the room is 0: the three bytes are reported as
  // taken and none is kept.
  EXPECT_EQ(b.Write("fgh"), 3u);
  EXPECT_TRUE(b.Overflowed());
  EXPECT_EQ(b.String(), "abcde");
}

// Real processes: shell scripts standing in for a converter.
class ExecConverter : public testing::Test {
 protected:
  Result<PDFText> Convert(std::string_view script, Duration timeout = 10s,
                          const Context& ctx = Background()) {
    // The script is looked up during Extract and not at construction, so conv has to stay in scope
    // until that call returns.
    FakeExecutable conv("fake-pdf-conv", script);
    // The converter is found on the PATH handed in, and the PDF goes below
    // the TMPDIR handed in.
    std::vector<std::string> childEnv = {"PATH=" + conv.Dir() + ":/usr/bin:/bin",
                                         "TMPDIR=" + tmp_.Path(), "VISIBLE_SETTING=yes"};
    // The PATH above also holds the system folders, from which the scripts get cat, env, head and
    // sleep. The script sees --from as $1 and the PDF's path as $2.
    auto ex = NewExternalPDFExtractor("fake-pdf-conv --from \"{input}\"", timeout, childEnv);
    if (!ex) return Fail(ex.error());
    return (*ex)->Extract(ctx, "%PDF-1.4 real bytes\n");
  }

  // The test framework builds a new fixture for each test, so every test starts with its own
  // folder.
  TempDir tmp_;
};

TEST_F(ExecConverter, Success) {
  // A variable of this process that the list does not hold stays out of
  // the child.
  std::string unlisted = "QUARN_NO_SUCH_VARIABLE";
  // Picks a variable this process really has, so that its absence in the child means something.
  // PATH and TMPDIR are skipped because the list sets them, and PWD, SHLVL and _ because a shell
  // may set them itself. If no other is found, the made-up name remains.
  for (const std::string& e : base::Environ()) {
    std::string name = e.substr(0, e.find('='));
    if (name != "PATH" && name != "TMPDIR" && name != "PWD" && name != "SHLVL" && name != "_" &&
        !name.empty()) {
      unlisted = name;
      break;
    }
  }
  // grep -c prints 0 and exits with 1 when nothing matches; the echo after it still makes the
  // script end with status 0. The blank line from the first echo is trimmed away.
  auto got = Convert(
      "[ \"$1\" = --from ] || exit 9\n"
      "echo; cat \"$2\"; env | grep -c '^" +
      unlisted + "='; echo \"setting=$VISIBLE_SETTING\"\n");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The 0 is grep's count of lines that set the unlisted variable.
  EXPECT_EQ(got->markdown, "%PDF-1.4 real bytes\n0\nsetting=yes") << unlisted;
  EXPECT_TRUE(base::ReadDir(tmp_.Path())->empty()) << "temporary file left behind";
}

TEST_F(ExecConverter, Failures) {
  struct Case {
    const char* name;
    std::string script;
    std::string want;
  };
  // 11534336 is 11 times 1048576, above the 10 MiB limit. Too much standard error is no failure of
  // its own: of the 1000000 bytes, the message quotes the first 4096.
  std::vector<Case> cases = {
      {"exit 1 with stderr", "echo out; echo 'cannot parse page 2' >&2; exit 1",
       "external PDF converter failed: exit status 1: cannot parse page 2"},
      {"exit 1 silent", "exit 1", "external PDF converter failed: exit status 1"},
      {"blank lines", "printf '\\n\\n  \\n'", "external PDF converter returned empty output"},
      {"11 MiB of output", "head -c 11534336 /dev/zero | tr '\\0' a",
       "external PDF converter output exceeds 10 MiB limit"},
      {"huge stderr is cut", "head -c 1000000 /dev/zero | tr '\\0' e >&2; exit 2",
       "external PDF converter failed: exit status 2: " + std::string(4096, 'e')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Convert(c.script);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
  }
  EXPECT_TRUE(base::ReadDir(tmp_.Path())->empty()) << "temporary file left behind";
}

TEST_F(ExecConverter, MissingProgram) {
  auto ex = NewExternalPDFExtractor("quarn-no-such-converter {input}", 1s, {});
  // A program that does not exist is no error yet, since the name is looked up only when the
  // converter runs.
  ASSERT_TRUE(ex.has_value());
  auto got = (*ex)->Extract(Background(), "pdf");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "external PDF converter failed: exec: \"quarn-no-such-converter\": executable file "
            "not found in $PATH");
  EXPECT_TRUE(base::Is(got.error(), base::ErrExecNotFound));
}

TEST_F(ExecConverter, TimeoutKillsTheWholeGroup) {
  // A grandchild holds the output pipes open after its parent is killed.
  auto start = std::chrono::steady_clock::now();
  // The first sleep runs in the background and inherits the script's output. If the shell alone
  // were killed, reading to the end of the pipes could take the full 30 seconds.
  auto got = Convert("sleep 30 & sleep 30", 300ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(),
            "external PDF converter timed out after 300ms: context deadline exceeded");
  EXPECT_TRUE(base::Is(got.error(), base::DeadlineExceeded));
  // The bound leaves a slow machine ample time beyond the 300 ms, yet stays well below the 30
  // seconds of the sleeps.
  EXPECT_LT(took, 10s) << "the call outlived its time-out";
  EXPECT_TRUE(base::ReadDir(tmp_.Path())->empty()) << "temporary file left behind";
}

TEST_F(ExecConverter, CallerCancellationIsNotAConverterFailure) {
  auto [ctx, cancel] = base::WithCancel(Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  // The time-out of 30 seconds lies far behind the cancellation at 200 ms, so the caller's context
  // is what ends the run.
  auto got = Convert("sleep 30", 30s, ctx);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(got.has_value());
  // Compared for equality and not with Is: the caller's error has to come back bare, without the
  // text of a converter failure around it.
  EXPECT_EQ(got.error(), base::Canceled);
  EXPECT_TRUE(base::ReadDir(tmp_.Path())->empty()) << "temporary file left behind";
}

}  // namespace
}  // namespace quarn::extract
