// Main-content ("article") extraction in the manner of Mozilla's Readability.
//
// The page is cleaned (scripts, styles, hidden and unlikely parts go),
// paragraphs are scored by their text, commas and link density, the score
// flows to their ancestors, and the best-scoring container together with
// its related siblings becomes the article. Passes that find too little
// text are retried with fewer cleaning rules. The article comes back as
// HTML wrapped in <div id="readability-page-1" class="page">.
//
// Every call parses its own document and keeps nothing afterwards: safe to
// call from several threads at once. Walks are iterative.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/html/dom.h"
#include "lib/url/url.h"

namespace quarn::lib::readability {

struct Options {
  // Pages with more elements than this are refused; 0 means no limit.
  int max_elems_to_parse = 0;
  // Candidates compared when looking for a shared ancestor.
  int nb_top_candidates = 5;
  // Fewer characters of article text than this makes a pass fail.
  int char_threshold = 500;
  // Class names kept when classes are stripped.
  std::vector<std::string> classes_to_preserve = {"page"};
  // Keep every class attribute.
  bool keep_classes = false;
  // Tags whose text is scored.
  std::vector<std::string> tags_to_score = {"section", "h2", "h3", "h4", "h5",
                                            "h6",      "p",  "td", "pre"};
  // Ignore JSON-LD metadata.
  bool disable_json_ld = false;
  // For ParseDocument: builds the document it was given again, as it was
  // given. A retry of the article search starts from the page as it came;
  // with this set, the page is built again at the first retry (once; the
  // later retries copy it) instead of a copy being kept from the start for
  // retries that most pages never make. A body of texts and comments alone
  // is not built again: its nodes are put back as they were. A page with
  // less text than
  // char_threshold, whose every attempt fails, is copied at the start
  // instead: a copy costs less than building it again.
  std::function<Result<std::unique_ptr<html::Document>>()> rebuild_page;
  // Leave Article::content empty: for a ParseDocument caller that reads
  // content_node and would only throw the serialised copy away.
  bool skip_content_html = false;
  // Leave Article::text_content empty and length 0: for a caller that reads
  // the article's tree alone.
  bool skip_text_content = false;
  // When given, told of each element an attempt removes, before it goes:
  // "hidden", "dialog", "byline", "title-header", "unlikely", "role",
  // "empty" while the page is read, "clean", "clean-conditionally",
  // "share" and "header" while the article is cleaned. A retry starts from
  // the page as given, so an attempt that failed tells of its removals too.
  std::function<void(std::string_view reason, const html::Node* removed)> on_remove;
  // Checked between the stages and while scoring; once it ends the
  // extraction fails with the context's error.
  Context ctx{};
};

struct Article {
  std::string title;
  std::string byline;
  std::string dir;
  std::string lang;
  std::string content;  // the article's HTML
  // The element whose children `content` serialises (null from Parse, whose
  // document is gone). It lives in the document given to ParseDocument, or,
  // when a retry found it, in `document`.
  html::Node* content_node = nullptr;
  // The document of content_node when it is not the one given (the one given
  // too, when it was handed over).
  std::shared_ptr<html::Document> document;
  std::string text_content;
  size_t length = 0;  // characters of text_content
  std::string excerpt;
  std::string site_name;
  std::string published_time;
};

// No article could be found.
extern const Error ErrNoArticle;

// Extracts the article of an HTML page (UTF-8). page_url, when it has a
// host, is the base for relative links in the article.
Result<Article> Parse(std::string_view html, const std::optional<url::URL>& page_url,
                      const Options& opts = {});

// The same over a parsed page, which the extraction changes (parts move
// into the article, the rest is cleaned away): for callers that parse once.
// A retry works on a document of its own, so the failed attempt's nodes are
// freed rather than kept beside the next attempt's.
Result<Article> ParseDocument(html::Document& doc, const std::optional<url::URL>& page_url,
                              const Options& opts = {});

// The same with the page handed over, so that the first attempt's tree is
// freed too once a retry moves on from it. rebuilt_page, when not null, gets
// the page opts.rebuild_page built for the retries, as it was built (null
// when no retry built one): for a caller that goes on to convert the whole
// page after all.
Result<Article> ParseDocument(std::unique_ptr<html::Document> doc,
                              const std::optional<url::URL>& page_url, const Options& opts,
                              std::unique_ptr<html::Document>* rebuilt_page = nullptr);

}  // namespace quarn::lib::readability
