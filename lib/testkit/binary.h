// Runs a built executable for end-to-end tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quarn::lib::testkit {

struct BinaryResult {
  int exit_code = -1;  // -1 when it did not start, was killed or timed out
  std::string out;
  std::string err;
  bool timed_out = false;
  std::string start_error;  // why it did not start, if it did not
};

struct BinaryOptions {
  // The child's whole environment; nullopt inherits the test's.
  std::optional<std::vector<std::string>> env = {};
  // Standard input; nullopt reads /dev/null.
  std::optional<std::string> stdin_data = {};
  std::string dir = {};
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Standard error is a pseudo-terminal (isatty holds) instead of a pipe;
  // what the child writes there is collected into `err` byte for byte (no
  // line-end translation).
  bool stderr_terminal = false;
};

// Runs path with args (argv[0] is path) and collects its exit code and output.
BinaryResult RunBinary(const std::string& path, const std::vector<std::string>& args,
                       const BinaryOptions& options = {});

#if defined(QUARN_BINARY) || defined(QUARN_BINARY_DIR)
// The `quarn` executable of this build (the one the target was given).
inline std::string QuarnBinary() {
#ifdef QUARN_BINARY
  return QUARN_BINARY;
#else
  return QUARN_BINARY_DIR "/quarn";
#endif
}
inline BinaryResult RunQuarn(const std::vector<std::string>& args,
                             const BinaryOptions& options = {}) {
  return RunBinary(QuarnBinary(), args, options);
}
#endif

}  // namespace quarn::lib::testkit
