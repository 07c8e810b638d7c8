#include <cstdio>

int main() {
  std::puts("quarn dev");
  return 0;
}
