// A stand-in for the program's entry in the PDF tests: the hidden worker
// command runs the real worker; the other modes misbehave on purpose so the
// parent's handling of a broken reader can be shown.
#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extract/pdf.h"
#include "extract/pdf_reader.h"

// Under AddressSanitizer a segmentation fault still ends the worker by its
// signal, as in a plain build (the sanitizer would exit with status 1).
extern "C" const char* __asan_default_options() {
  return "handle_segv=0";
}

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (mode == quarn::extract::kPDFWorkerCommand) return quarn::extract::RunPDFWorker(rest);
  if (mode == "segv") std::raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
  if (mode == "exit3") return 3;
  if (mode == "silent") return 0;
  return 2;
}
