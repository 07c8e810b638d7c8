// The floor for the start-up benchmark: a C++ program linked only to the
// C++ standard library (libstdc++ and what it needs), writing one line.
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string line = "quarn ";
  line += argc > 1 ? argv[1] : "floor";
  std::cout << line << '\n';
  return 0;
}
