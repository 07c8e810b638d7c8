#include "extract/page_supply.h"

#include <utility>

#include "extract/charset.h"
#include "extract/codeblocks.h"
#include "extract/deferred.h"
#include "extract/images.h"
#include "extract/shortcodes.h"
#include "lib/charset/charset.h"
#include "lib/html/parse.h"

namespace quarn::extract {

namespace html = lib::html;

pageSupply::pageSupply(const Context& ctx, std::string_view html, const html::Document* parsed,
                       Ready ready)
    : ctx_(ctx),
      html_(html),
      parsed_(parsed),
      // Valid UTF-8 (nearly every page) is parsed where it is; only other
      // bytes are decoded into a copy, and only while it is parsed.
      utf8_(lib::charset::ValidUTF8(html)),
      ready_(std::move(ready)),
      memory_(html::NewNodeMemory()) {}

Result<pageSupply::Page> pageSupply::prepared() const {
  Page doc;
  if (parsed_ && utf8_) {
    // The passes below ask the page's census: taken once on the caller's
    // parse, every copy of it carries one instead of taking its own.
    (void)parsed_->TakeCensus();  // taken for the copies; nothing to ask yet
    doc = html::CloneDocument(*parsed_, memory_);
  } else if (utf8_)
    doc = html::Parse(html_, {.ctx = ctx_, .memory = memory_});
  else
    doc = html::Parse(ensureUTF8(html_), {.ctx = ctx_, .memory = memory_});
  if (auto err = ctx_.Err()) return Fail(err);
  // Each pass walks the whole page: the context is looked at between them.
  unwrapContentNoscripts(*doc);
  placeStreamedContent(*doc);
  if (auto err = ctx_.Err()) return Fail(err);
  stripDataURIsIn(*doc);
  if (auto err = ctx_.Err()) return Fail(err);
  normalizeCodeBlocksIn(*doc);
  if (auto err = ctx_.Err()) return Fail(err);
  (void)dropShortcodesIn(*doc);  // whether a text changed tells nothing here
  if (auto err = ctx_.Err()) return Fail(err);
  return doc;
}

Result<pageSupply::Page> pageSupply::readable() const {
  auto d = prepared();
  if (d && ready_) ready_(**d);
  return d;
}

void pageSupply::keep(const html::Document& doc) {
  kept_ = html::CloneDocument(doc, memory_, ctx_);
  // A copy cut short by the context is no page.
  if (ctx_.Done()) kept_.reset();
}

Error pageSupply::replace(Page& page) {
  // The old tree goes first, so that the two are never held together.
  page.reset();
  replaced_ = true;
  if (spare_) {
    page = std::move(spare_);
    kept_.reset();
    return {};
  }
  if (kept_) {
    // The changed page's memory is not needed for this one: it goes back
    // now rather than staying beside the page while it is read.
    html::TrimNodeMemory(*memory_);
    page = std::move(kept_);
    if (ready_) ready_(*page);
    return {};
  }
  auto fresh = readable();
  if (!fresh) return fresh.error();
  page = std::move(*fresh);
  return {};
}

void pageSupply::trim(const html::Document& doc) {
  if (const auto& memory = doc.Memory()) html::TrimNodeMemory(*memory);
}

pageSupply::Page pageSupply::scratchCopy(const html::Document& doc) const {
  return html::CloneDocument(doc, nullptr, ctx_);
}

void pageSupply::release() {
  spare_.reset();
  kept_.reset();
  memory_.reset();
}

}  // namespace quarn::extract
