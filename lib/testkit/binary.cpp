#include "lib/testkit/binary.h"

#include "lib/base/context.h"
#include "lib/base/process.h"

namespace quarn::lib::testkit {

namespace base = quarn::lib::base;

BinaryResult RunBinary(const std::string& path, const std::vector<std::string>& args,
                       const BinaryOptions& options) {
  base::Command cmd;
  cmd.path = path;
  cmd.argv.push_back(path);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env = options.env;
  cmd.stdin_data = options.stdin_data;
  cmd.dir = options.dir;
  cmd.timeout = options.timeout;
  auto r = base::RunCommand(base::Background(), cmd);
  BinaryResult out;
  out.exit_code = r.exit_code;
  out.out = std::move(r.out.data);
  out.err = std::move(r.err_out.data);
  if (r.error && r.exit_code < 0) {
    if (base::IsTimeout(r.error))
      out.timed_out = true;
    else if (!base::As<base::ExitError>(r.error))
      out.start_error = r.error.Message();
  }
  return out;
}

}  // namespace quarn::lib::testkit
