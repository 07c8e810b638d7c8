// The floor of a page's memory: gumbo's parse of the page alone, with the
// options lib/html parses with, its tree kept. Prints the process's peak
// resident MiB (the page itself included).
//
//   quarn_bench_gumbo_peak FILE
#include <gumbo.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarn_bench_gumbo_peak FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string page = buf.str();
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // as lib/html parses: no parse errors recorded
  GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%ld\n", u.ru_maxrss / 1024);
  (void)out;  // kept until the end: its size is what is measured
  return 0;
}
