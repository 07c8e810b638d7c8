// The bookmark step: search, code and documentation hits and fetched pages
// recorded under a tag, and the add and remove operations of the tag index.
//
// A front end checks the tag and URLs with CheckTagName and CheckBookmarkURL
// (kInvalid, the index's message unchanged), turns its hits into Bookmark
// records and hands them to RecordBookmarks with the tag index and the
// function that names a URL's cache key. Recording failures are not fatal:
// each goes to the caller's handler. AddBookmarks and RemoveBookmarks give
// typed outcomes; a storage failure is kPrecondition with the index's own
// text, a removal that removes nothing kNotFound.
//
// Thread safety: the functions keep no state; the tag index is safe for
// concurrent use, so they may run on several threads at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cache/cache.h"
#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/error.h"
#include "scrape/page.h"
#include "search/search.h"

namespace quarn::scrape {
class Scraper;
}

namespace quarn::research {

// One hit to bookmark.
struct Bookmark {
  std::string url;
  std::string title;
  std::string description;
};

// The hits as bookmarks, in order: a web hit's title and description, a
// code or documentation hit's bookmark title and snippet.
std::vector<Bookmark> Bookmarks(const std::vector<search::Hit>& hits);
std::vector<Bookmark> Bookmarks(const std::vector<code::Hit>& hits);
std::vector<Bookmark> Bookmarks(const std::vector<docs::Hit>& hits);

// The cache key a scrape of url would use: the scraper's key of the
// rewritten URL, or url itself without a scraper.
std::string BookmarkKey(const scrape::Scraper* scraper, const std::string& url);

// The tag-name and bookmark-URL checks, of kind kInvalid.
Error CheckTagName(const std::string& tag);
Error CheckBookmarkURL(const std::string& url);

using KeyFunc = std::function<std::string(const std::string& url)>;
using BookmarkErrorFunc = std::function<void(const std::string& url, const Error& err)>;

// Records every bookmark that has a URL under tag in index, keyed by
// key(url), all in one transaction; nothing for an empty tag. When the write
// fails, every bookmark's URL goes to on_error with its error.
void RecordBookmarks(const cache::Cache& index, const std::string& tag,
                     const std::vector<Bookmark>& bookmarks, const KeyFunc& key,
                     const BookmarkErrorFunc& on_error);

// Records a fetched page under tag in index, keyed by key; without a tag
// fills in the missing titles and descriptions of the URL's existing
// bookmarks instead. stored says the page was just written to the page
// cache, whose write refreshed those bookmarks already: without a tag there
// is then nothing to do. The error is the index's, for a warning.
Error RecordPage(const cache::Cache& index, const std::string& tag, const std::string& key,
                 const std::string& url, const scrape::Page& page, bool stored);

// What adding URLs to a tag did: every URL added, and those whose page was
// not in the cache (their title and description fill in when fetched).
struct AddedBookmarks {
  std::vector<std::string> tagged;
  std::vector<std::string> not_cached;
};
// Adds the URLs (checked by the caller) under tag, in order, in one
// transaction: all are added or, on a storage failure, none.
Result<AddedBookmarks> AddBookmarks(const cache::Cache& index, const std::string& tag,
                                    const std::vector<std::string>& urls, const KeyFunc& key);

// What a removal did: the number of bookmarks removed and the URLs the tag
// did not hold (in input order).
struct RemovedBookmarks {
  int removed = 0;
  std::vector<std::string> missing;
};
// Removes the URLs from tag, or the whole tag when urls is empty.
Result<RemovedBookmarks> RemoveBookmarks(const cache::Cache& index, const std::string& tag,
                                         const std::vector<std::string>& urls);

}  // namespace quarn::research
