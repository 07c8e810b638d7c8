/*
 * Turns hits of three kinds into plain Bookmark records and writes them to the tag index, each
 * under the cache key its page would have. The functions hold no state: the index is passed in,
 * and the caller's key function links a URL to its cached page. Writes go to the index in one
 * batch per call, and index errors are given a Kind on the way out, except in RecordBookmarks and
 * RecordPage, which pass them on as they are.
 */
#include "research/tag.h"

#include "cache/tags.h"
#include "lib/url/url.h"
#include "research/kind.h"
#include "scrape/scrape.h"

namespace quarn::research {

std::vector<Bookmark> Bookmarks(const std::vector<search::Hit>& hits) {
  std::vector<Bookmark> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back({h.url, h.title, h.description});
  return out;
}

std::vector<Bookmark> Bookmarks(const std::vector<code::Hit>& hits) {
  std::vector<Bookmark> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back({h.url, code::BookmarkTitle(h), h.snippet});
  return out;
}

std::vector<Bookmark> Bookmarks(const std::vector<docs::Hit>& hits) {
  std::vector<Bookmark> out;
  out.reserve(hits.size());
  for (const auto& h : hits) out.push_back({h.url, docs::BookmarkTitle(h), h.snippet});
  return out;
}

std::string BookmarkKey(const scrape::Scraper* scraper, const std::string& url) {
  if (!scraper) return url;
  // The rewrite comes first because the page is cached under the rewritten URL's key; a key made
  // from the raw URL would miss it whenever the two differ.
  return scraper->CacheKey(scraper->Rewrite(url));
}

Error CheckTagName(const std::string& tag) {
  // A name that passes stays "no error" here; the kind is put on a failure only.
  return WithKind(Kind::kInvalid, cache::ValidateTagName(tag));
}

Error CheckBookmarkURL(const std::string& url) {
  return WithKind(Kind::kInvalid, cache::ValidateBookmarkURL(url));
}

void RecordBookmarks(const cache::Cache& index, const std::string& tag,
                     const std::vector<Bookmark>& bookmarks, const KeyFunc& key,
                     const BookmarkErrorFunc& on_error) {
  if (tag.empty()) return;
  std::vector<cache::Cache::TagTarget> targets;
  for (const auto& b : bookmarks) {
    if (b.url.empty()) continue;
    targets.push_back({key(b.url), b.url, b.title, b.description});
  }
  // Hits without a URL were skipped above, so the list can be empty even when bookmarks is not;
  // then no write is started.
  if (targets.empty()) return;
  // One transaction: every bookmark is written, or each failed with it.
  if (Error err = index.TagResults(tag, targets))
    for (const auto& t : targets) on_error(t.url, err);
}

Error RecordPage(const cache::Cache& index, const std::string& tag, const std::string& key,
                 const std::string& url, const scrape::Page& page, bool stored) {
  // The tag is tested before stored: the cache's write refreshes bookmarks that exist, but a page
  // still has to be added under this tag.
  if (!tag.empty()) return index.TagPage(tag, key, url, page);
  if (stored) return {};
  return index.Backfill(key, url, &page);
}

Result<AddedBookmarks> AddBookmarks(const cache::Cache& index, const std::string& tag,
                                    const std::vector<std::string>& urls, const KeyFunc& key) {
  AddedBookmarks out;
  std::vector<cache::Cache::TagTarget> targets;
  targets.reserve(urls.size());
  // Title and description start empty, since nothing but the URL is known here.
  for (const auto& u : urls) targets.push_back({key(u), u, "", ""});
  // One transaction: every URL is bookmarked or none.
  auto cached = index.TagURLs(tag, targets);
  if (!cached) return Fail(WithKind(Kind::kPrecondition, cached.error()));
  // The flags in cached line up with urls by position, so both are walked with one index.
  for (size_t i = 0; i < urls.size(); ++i) {
    std::string shown = lib::url::RedactPassword(urls[i]);  // as the bookmark keeps it
    // Copied here before the move below, which leaves shown without its text.
    if (!(*cached)[i]) out.not_cached.push_back(shown);
    out.tagged.push_back(std::move(shown));
  }
  return out;
}

Result<RemovedBookmarks> RemoveBookmarks(const cache::Cache& index, const std::string& tag,
                                         const std::vector<std::string>& urls) {
  RemovedBookmarks out;
  // An empty list means the whole tag, so a caller that filters its URLs must not pass on a list
  // that ran empty.
  if (urls.empty()) {
    auto n = index.RemoveTag(tag);
    if (!n) return Fail(WithKind(Kind::kPrecondition, n.error()));
    out.removed = *n;
  } else {
    auto r = index.RemoveTagged(tag, urls);
    if (r.err) return Fail(WithKind(Kind::kPrecondition, r.err));
    out.removed = r.count;
    out.missing = std::move(r.not_held);
  }
  // The count decides, not the missing list: with one URL held and one not, the call succeeds and
  // reports the other as missing; with none held it fails and the list is dropped.
  if (out.removed == 0)
    return Fail(Errorf(Kind::kNotFound, "nothing removed: %q holds no such entries", tag));
  return out;
}

}  // namespace quarn::research
