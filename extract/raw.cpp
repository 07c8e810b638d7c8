/*
 * Turns a whole page into a title and trimmed Markdown, without choosing an article block.
 * extractRaw parses the page and normalises its code blocks, then hands the tree to
 * rawFromDocument. rawTableFallback takes the same path, but only when the article has fewer data
 * tables than the page.
 */
#include "extract/raw.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/codeblocks.h"
#include "extract/result.h"
#include "extract/tables.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

const html::Selector& titleSelector() {
  static const html::Selector compiled = html::MustCompile("title");
  return compiled;
}

}  // namespace

std::string titleOf(const html::Document& doc) {
  Node* t = titleSelector().MatchFirst(doc.Root());
  if (!t) return "";
  return std::string(base::TrimSpace(t->Text()));
}

Result<ExtractResult> rawFromDocument(std::string_view base, html::Document& doc,
                                      const Context& ctx) {
  ExtractResult out;
  // Read before the conversion, which changes the tree.
  out.title = titleOf(doc);
  auto md = lib::markdown::ConvertDocument(doc, {std::string(base), ctx});
  if (!md) return Fail(md.error());
  out.markdown = std::move(*md);
  base::TrimSpaceInPlace(out.markdown);
  return out;
}

std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view page,
                                              std::string_view article_html) {
  if (!base::Contains(base::ToLower(page), "<table")) return std::nullopt;
  // Equal counts keep the article: for a page of 2 data tables, an article with 1 falls back and
  // one with 2 does not.
  if (countDataTables(article_html) >= countDataTables(page)) return std::nullopt;
  auto raw = extractRaw(base, page);
  if (!raw) return std::nullopt;
  return std::move(*raw);
}

Result<ExtractResult> extractRaw(std::string_view base, std::string_view page, const Context& ctx) {
  auto doc = html::Parse(page, {.ctx = ctx});
  // A context already in error ends the work before the tree is used.
  if (auto err = ctx.Err()) return Fail(err);
  normalizeCodeBlocksIn(*doc);
  return rawFromDocument(base, *doc, ctx);
}

}  // namespace quarn::extract
