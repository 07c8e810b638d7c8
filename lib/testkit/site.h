// A generated web site on a LoopbackServer, for crawl tests and benchmarks.
//
// Pages "/n/0" .. "/n/<pages-1>" form a tree: page i links to its children
// 4i+1 .. 4i+4 (those that exist), back to "/n/0" (a link loop), to itself
// with a fragment, to the same page on another host name ("localhost"
// instead of 127.0.0.1) and to a mailto: address. "/n/0" also links "/slow"
// (a page delivered in slow pieces), "/missing" (404) and "/away" (a
// redirect off the host). "/sitemap.xml" is a sitemap index (sent with
// Content-Encoding gzip) of "/sitemap-1.xml" (pages 0-499) and
// "/sitemap-2.xml.gz" (a gzip file of pages 500-999). Every page carries a
// paragraph of some hundred words, so extraction does real work.
//
// Install it once per server; the server answers from any thread.
#pragma once

#include <string>

#include "lib/testkit/server.h"

namespace quarn::lib::testkit {

struct GeneratedSite {
  int pages = 3000;
  // Pages reachable from "/n/0" within depth hops of the tree (the extras
  // of "/n/0" not counted).
  int TreePagesWithin(int depth) const;
  // Installs the site's handler as srv's fallback.
  void Install(LoopbackServer& srv) const;
  // The HTML of tree page i as served by srv.
  std::string Page(const LoopbackServer& srv, int i) const;
};

}  // namespace quarn::lib::testkit
