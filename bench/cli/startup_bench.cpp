// Wall time of `quarn version` and `quarn --help`, against /bin/true (the
// cost of starting any process) and a floor program linked only to the C++
// standard library, with the page faults of each run (getrusage of the
// child). Usage: quarn_bench_cli [runs] [quarn path]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

struct Run {
  double ms;
  long faults;  // minor page faults of the child
};

Run RunOnce(const std::vector<std::string>& argv) {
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
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return {std::chrono::duration<double, std::milli>(end - start).count(), ru.ru_minflt};
}

struct Series {
  const char* label;
  std::vector<std::string> argv;
  std::vector<double> ms;
  std::vector<double> faults;
};

double At(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::string quarn = argc > 2 ? argv[2] : QUARN_BINARY_DIR "/quarn";
  setenv("QUARN_NO_UPDATE_NOTIFIER", "1", 1);
  std::vector<Series> all = {
      {"/bin/true", {"/bin/true"}, {}, {}},
      {"libstdc++ floor", {QUARN_BINARY_DIR "/bench/cli/quarn_bench_cli_floor"}, {}, {}},
      {"quarn version", {quarn, "version"}, {}, {}},
      {"quarn --help", {quarn, "--help"}, {}, {}},
  };
  // The programs take turns run by run, so a change in the machine's load
  // reaches all of them alike; the first five turns warm the page cache.
  for (int k = 0; k < runs + 5; k++)
    for (Series& s : all) {
      Run r = RunOnce(s.argv);
      if (k >= 5) {
        s.ms.push_back(r.ms);
        s.faults.push_back(static_cast<double>(r.faults));
      }
    }
  std::printf("%-16s %9s %9s %9s %9s   (%d runs each, interleaved)\n", "program", "min ms",
              "median", "p90", "faults", runs);
  for (const Series& s : all)
    std::printf("%-16s %9.2f %9.2f %9.2f %9.0f\n", s.label, At(s.ms, 0), At(s.ms, 0.5),
                At(s.ms, 0.9), At(s.faults, 0.5));
  // Ratios against the floor, turn by turn (each run against the floor's run
  // of the same turn).
  std::printf("\n%-16s %9s %9s %9s   (ratio to the libstdc++ floor, per turn)\n", "program", "min",
              "median", "max");
  for (size_t i = 2; i < all.size(); i++) {
    std::vector<double> r;
    for (size_t k = 0; k < all[i].ms.size(); k++) r.push_back(all[i].ms[k] / all[1].ms[k]);
    std::printf("%-16s %9.2f %9.2f %9.2f\n", all[i].label, At(r, 0), At(r, 0.5), At(r, 1));
  }
  return 0;
}
