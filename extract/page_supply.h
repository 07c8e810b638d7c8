// The pages of one extraction and the memory they share: how a prepared
// page is built (from the caller's parse when it can be copied, else
// parsed), handed from one strategy to the next, and built again in place
// of one a strategy changed, so that no strategy copies the page up front
// and no two versions of it are held at once where one will do.
//
// A page a strategy is about to change and that will surely be built again
// after it can be kept as a copy instead (keep): copying the tree costs a
// fraction of parsing the page again, and the copy is held only while the
// strategy works, never beside the page built from it.
//
// Every document a supply builds shares one node memory: what one frees
// the next reuses. A supply and the documents it builds belong to one
// extraction on one thread; the caller's parse it copies is only read.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"

namespace quarn::extract {

class pageSupply {
 public:
  using Page = std::unique_ptr<lib::html::Document>;
  // What is done to every page built for the strategies after the semantic
  // one before they read it.
  using Ready = std::function<void(lib::html::Document&)>;

  // html is the page as given (any encoding); parsed, when not null, the
  // caller's parse of it, copied instead of parsing again when html is
  // UTF-8. ctx, html and parsed outlive the supply.
  pageSupply(const Context& ctx, std::string_view html, const lib::html::Document* parsed,
             Ready ready);
  pageSupply(const pageSupply&) = delete;
  pageSupply& operator=(const pageSupply&) = delete;

  // The prepared page (parsed, noscripts unwrapped, streamed content
  // placed, data URIs stripped, code blocks normalised, shortcodes left
  // as text taken out), built afresh;
  // ctx's error once it ends.
  Result<Page> prepared() const;
  // The same, made ready for the strategies after the semantic one.
  Result<Page> readable() const;
  // Where readability leaves the page it built again for its retries,
  // unchanged: what the next replace takes instead of building it again.
  Page* spare() { return &spare_; }
  // Copies doc, a prepared page not changed yet, for the next replace to
  // hand out (made ready then) instead of building the page again: for a
  // caller about to change doc that will replace it. Nothing is kept once
  // ctx ends during the copy.
  void keep(const lib::html::Document& doc);
  // Frees page and puts in its place a readable page: the spare when there
  // is one, else the kept copy, else one built afresh (page stays empty on
  // an error).
  Error replace(Page& page);
  // Whether replace has handed out a page.
  bool replaced() const { return replaced_; }
  // Gives back the memory the documents of the family no longer use:
  // before a conversion, which makes no more documents.
  static void trim(const lib::html::Document& doc);
  // A copy of doc outside the family's memory, for a strategy that must
  // leave doc as it is; empty once ctx ends.
  Page scratchCopy(const lib::html::Document& doc) const;
  // Frees the spare and the shared memory; no page of the supply may be
  // left.
  void release();

 private:
  const Context& ctx_;
  std::string_view html_;
  const lib::html::Document* parsed_;
  bool utf8_;
  Ready ready_;
  std::shared_ptr<lib::html::NodeMemory> memory_;
  Page spare_;
  Page kept_;  // keep's copy, not made ready yet
  bool replaced_ = false;
};

}  // namespace quarn::extract
