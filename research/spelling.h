// How a front end names its options in the messages of the research steps.
//
// The command line names a flag ("--multi"), a tool call an argument
// ("multi"); the steps build every message from this record, so that the
// wording of a failure lives in one place and each front end only says how
// it spells its options.
//
// Thread safety: a plain value, read from any thread.
#pragma once

#include <string>

namespace quarn::research {

struct Spelling {
  std::string backend;  // ahead of a backend ID: "-b " or "backend="
  std::string regexp;   // the regular-expression option
  std::string filters;  // the repository and language options, in prose
  std::string library;  // the library option
  std::string tag;      // the bookmark option
  std::string resolve;  // the library-resolution option
  // The backend selection of a web search.
  std::string multi;           // "--multi" or "multi"
  std::string random;          // "--random" or "random"
  std::string backend_option;  // "--backend" or "backend"
  // "all" among other names is told as "<list>: ..." (a flag's own error)
  // rather than "... in <list>".
  bool all_mixed_leads = false;
};

}  // namespace quarn::research
