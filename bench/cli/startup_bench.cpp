// Median wall time of `quarn version` and `quarn --help`, against /bin/true
// (the cost of starting any process) and a floor program that loads the same
// shared libraries as quarn. Usage: quarn_bench_cli [runs] [quarn path]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double RunOnce(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void Measure(const char* label, const std::vector<std::string>& argv, int runs) {
  for (int k = 0; k < 5; k++) RunOnce(argv);  // warm the page cache
  std::vector<double> t;
  for (int k = 0; k < runs; k++) t.push_back(RunOnce(argv));
  std::sort(t.begin(), t.end());
  std::printf("%-16s median %.2f ms  p90 %.2f ms  min %.2f ms  (%d runs)\n", label, t[t.size() / 2],
              t[t.size() * 9 / 10], t.front(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string quarn = argc > 2 ? argv[2] : QUARN_BINARY_DIR "/quarn";
  setenv("QUARN_NO_UPDATE_NOTIFIER", "1", 1);
  Measure("/bin/true", {"/bin/true"}, runs);
  Measure("library floor", {QUARN_BINARY_DIR "/bench/cli/quarn_bench_cli_floor"}, runs);
  Measure("quarn version", {quarn, "version"}, runs);
  Measure("quarn --help", {quarn, "--help"}, runs);
  return 0;
}
