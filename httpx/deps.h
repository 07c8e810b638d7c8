// Deps: what the program hands down to every part that talks to the world
// outside it, built once at start-up and passed by value.
//
// The command tree and the MCP server take it from their caller and hand
// each member on: the search, code and documentation registries get their
// client at Build, the scraper its client, environment and User-Agent
// version.
// Tests build one with fakes in place of the clients. WithProgramDefaults
// fills the members left empty with the program's own.
//
// Thread safety: a Deps is a plain value; the clients it holds are safe for
// concurrent use.
#pragma once

#include <string>
#include <vector>

#include "lib/base/statusline.h"
#include "lib/base/stderr.h"
#include "lib/http/http.h"

namespace quarn::httpx {

struct Deps {
  lib::http::ClientPtr search;  // web searches
  lib::http::ClientPtr code;    // code searches; streams, so no overall time-out
  lib::http::ClientPtr docs;    // documentation searches
  lib::http::ClientPtr pages;   // page fetches of the scraper
  // The proxies the program's own clients go through, from the start-up
  // variables; empty: direct.
  lib::http::ProxyConfig proxies;
  std::string user_agent_version = "dev";  // the release the default User-Agent names
  // The environment of child processes, with secret variables removed
  // (the start-up record's, scrubbed); empty: no variables.
  std::vector<std::string> environ;
  // Where warnings, notices and progress lines go: standard error unless a
  // test hands in its own.
  lib::base::TextSink warn = lib::base::StderrWrite;
  // Whether warn reaches a terminal: long work then keeps a status line
  // there, redrawn in place.
  bool warn_terminal = false;
  // Whether standard output is a terminal too: the status line is taken
  // away while output is written there.
  bool out_terminal = false;
  // The steady clock that progress is timed by.
  lib::base::SteadyClock steady = lib::base::Clock::now;
};

// d with every empty client replaced by the program's own, through
// d.proxies: one client with a 30 s overall time-out for search, docs and
// pages, one without an overall time-out for code; an empty warn becomes
// standard error and an empty steady clock the system's.
Deps WithProgramDefaults(Deps d);

}  // namespace quarn::httpx
