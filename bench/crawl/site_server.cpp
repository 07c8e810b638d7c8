// Serves the generated crawl site on 127.0.0.1 until standard input ends;
// prints the port first. Usage: quarn_bench_crawl_site [pages]
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "lib/testkit/site.h"

int main(int argc, char** argv) {
  quarn::lib::testkit::LoopbackServer srv;
  quarn::lib::testkit::GeneratedSite site;
  if (argc > 1) site.pages = std::atoi(argv[1]);
  site.Install(srv);
  std::cout << srv.Port() << std::endl;
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
