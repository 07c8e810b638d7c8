// A driver for fuzz targets built without libFuzzer (g++): runs every file
// named on the command line (or in a named folder) through the target's
// entry point, then mutates them at random, with a fixed seed, for the
// number of rounds given by -runs=N. Other -flags are ignored, so the
// command lines of libFuzzer work. A failing check aborts, as under libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lib/base/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Run(const std::string& s) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The whole seed file; an unreadable one is an empty seed.
std::string ReadFile(const std::filesystem::path& p) {
  return quarn::lib::base::ReadFile(p).value_or("");
}

std::string Mutate(std::string s, std::mt19937_64& rng) {
  // Bytes that matter to the formats under test: JSON, HTML, URLs, CSS,
  // line-based files; and a few that never should.
  static const char* const kTokens[] = {"{",        "}",
                                        "[",        "]",
                                        ",",        ":",
                                        "\"",       "\\",
                                        "\\u",      "\\ud800",
                                        "null",     "true",
                                        "1e",       "-0",
                                        ".5",       " ",
                                        "\n",       "\r\n",
                                        "\t",       "\xff",
                                        "\xed\xa0", "\xe4\xb8\x96",
                                        "\x01",     "<",
                                        ">",        "</",
                                        "<!--",     "-->",
                                        "=",        "&amp;",
                                        "&#x",      "<p>",
                                        "<table>",  "<a href=",
                                        "<script>", "<div>",
                                        "%",        "%25",
                                        "//",       "?",
                                        "#",        "@",
                                        "*",        ".",
                                        "::",       ":not(",
                                        ")",        "~",
                                        "+"};
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits; ++i) {
    size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 1:
        s.insert(pos, kTokens[rng() % (sizeof kTokens / sizeof *kTokens)]);
        break;
      case 2:
        if (pos < s.size()) s[pos] = static_cast<char>(rng());
        break;
      default:
        if (!s.empty()) s.insert(pos, s.substr(rng() % s.size(), rng() % 16));
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 0;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-runs=", 6) == 0) {
      runs = std::strtol(argv[i] + 6, nullptr, 10);
      continue;
    }
    if (argv[i][0] == '-') continue;
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());  // a fixed order, so runs repeat
      for (const auto& f : files) seeds.push_back(ReadFile(f));
    } else {
      seeds.push_back(ReadFile(p));
    }
  }
  for (const auto& s : seeds) Run(s);
  if (seeds.empty()) seeds.push_back("{}");
  std::mt19937_64 rng(1);
  for (long i = 0; i < runs; ++i) Run(Mutate(seeds[rng() % seeds.size()], rng));
  std::printf("ran %zu seeds and %ld mutations\n", seeds.size(), runs);
  return 0;
}
