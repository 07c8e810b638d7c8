// A stand-alone driver for the fuzz target, for builds without libFuzzer:
// runs each file named on the command line, or else a fixed number of
// inputs mutated from a small seed corpus with a fixed seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& s) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

const std::vector<std::string> kSeeds = {
    "http://user:pa%40ss@www.example.com:8080/a/b%2Fc;p?q=1&r=%20#frag%20x",
    "https://[fe80::1%25en0]:443/x?y",
    "mailto:someone@example.com?subject=hi",
    "//host/path/../x/./y",
    "/relative/path?x=1;y=2",
    "a/b:c",
    "file:///C:/dir/file.txt",
    "ftp://h/%zz",
    "*",
    "http://%e4%b8%96/",
    "HTTP://Example.COM",
    "?",
    "#",
};

// Bytes that matter to the parser, and some that never should.
const std::string kAlphabet =
    ":/?#[]@!$&'()*+,;=%-._~ aZ09\x7f\x01\xe4\xb8\x96"
    "25";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream f(argv[i], std::ios::binary);
      Run(std::string(std::istreambuf_iterator<char>(f), {}));
    }
    return 0;
  }
  const long iterations =
      std::getenv("URL_FUZZ_ITERATIONS") ? std::atol(std::getenv("URL_FUZZ_ITERATIONS")) : 200000;
  std::mt19937 rng(12345);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (const auto& s : kSeeds) Run(s);
  for (long it = 0; it < iterations; ++it) {
    std::string s = kSeeds[pick(kSeeds.size())];
    const size_t edits = 1 + pick(6);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = s.empty() ? 0 : pick(s.size() + 1);
      switch (pick(4)) {
        case 0:
          s.insert(s.begin() + at, kAlphabet[pick(kAlphabet.size())]);
          break;
        case 1:
          if (at < s.size()) s.erase(at, 1 + pick(3));
          break;
        case 2:
          if (at < s.size()) s[at] = kAlphabet[pick(kAlphabet.size())];
          break;
        default: {
          const std::string& other = kSeeds[pick(kSeeds.size())];
          const size_t from = pick(other.size());
          s.insert(at, other.substr(from, 1 + pick(8)));
        }
      }
    }
    Run(s);
  }
  std::printf("url fuzz: %ld inputs, no failure\n", iterations + static_cast<long>(kSeeds.size()));
  return 0;
}
