// The floor for the start-up benchmark: a program that loads the same
// shared libraries as quarn and writes one line.
#include <cstdio>

#include "lib/base/format.h"

int main() {
  std::puts(quarn::lib::base::Sprintf("quarn %s", "floor").c_str());
  return 0;
}
