// quarn tag add|show|list|remove: the bookmark index on the command line.
#include "research/tag.h"

#include <ostream>

#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace {

namespace json = lib::json;
using lib::base::Sprintf;

// The --json answer of tag add. The strings given to json::Field below are the keys that scripts
// read, so a member can be renamed freely but a key cannot.
struct tagAddJSON {
  std::string tag;
  std::vector<std::string> tagged;
  std::vector<std::string> not_cached;
};
// The unnamed pointer carries no data; its type selects the overload for the struct being
// marshalled. The record is a function-local static, built once on first use, so the returned
// reference stays valid between calls.
const json::Record<tagAddJSON>& JsonRecord(const tagAddJSON*) {
  static const json::Record<tagAddJSON> r("cmd.tagAddJSON",
                                          {
                                              json::Field("tag", &tagAddJSON::tag),
                                              json::Field("tagged", &tagAddJSON::tagged),
                                              json::Field("not_cached", &tagAddJSON::not_cached),
                                          });
  return r;
}

// Wraps the list so that tag list --json prints an object with a "tags" key rather than a bare
// array.
struct tagListJSON {
  std::vector<cache::TagSummary> tags;
};
const json::Record<tagListJSON>& JsonRecord(const tagListJSON*) {
  static const json::Record<tagListJSON> r("cmd.tagListJSON",
                                           {json::Field("tags", &tagListJSON::tags)});
  return r;
}

// The --json answer of tag remove: how many entries went, and which of the requested URLs were not
// under the tag.
struct tagRemoveJSON {
  std::string tag;
  int removed = 0;
  std::vector<std::string> missing;
};
const json::Record<tagRemoveJSON>& JsonRecord(const tagRemoveJSON*) {
  static const json::Record<tagRemoveJSON> r("cmd.tagRemoveJSON",
                                             {
                                                 json::Field("tag", &tagRemoveJSON::tag),
                                                 json::Field("removed", &tagRemoveJSON::removed),
                                                 json::Field("missing", &tagRemoveJSON::missing),
                                             });
  return r;
}

// The counterpart of the shared emitJSON that takes a Command and writes to its output. A
// marshalling error returns before anything is written, so no partial document appears.
template <class T>
Error emitJSON(Command& c, const T& v) {
  auto text = json::Marshal(v);
  if (!text) return text.error();
  return writeOut(c.Out(), *text + "\n");
}

const char* entryWord(int n) {
  return n == 1 ? "entry" : "entries";
}

std::string joinComma(const std::vector<std::string>& v) {
  std::string out;
  for (size_t k = 0; k < v.size(); k++) {
    if (k) out += ", ";
    out += v[k];
  }
  return out;
}

}  // namespace

Error runTagAdd(const Startup& startup, Command& c, const Args& args, const RootFlags& root) {
  const std::string& tag = args[0];
  // The first argument is the tag and the rest are URLs. Reading args[0] relies on the argument
  // check set in addTagCommand, which asks for at least two.
  std::vector<std::string> urls(args.begin() + 1, args.end());
  if (Error err = validateTagName(tag)) return err;
  // Every URL is checked before the index is opened: one bad URL among three means none of them is
  // saved.
  for (const auto& u : urls)
    if (Error err = validateBookmarkURL(u)) return err;
  bool js = *root.json;

  // The read-only page cache fills in the metadata of cached pages; the
  // scraper names their keys, and the bookmarks are saved without it too.
  fetchSession session;
  // The session is filled by hand because openFetchSession would fail without a scraper, and this
  // command can do without one. Its destructor still closes whatever was set.
  session.pages = cache::Cache::NewReadOnly(startup.env);
  // Declared after session and so destroyed before it: the index is gone by the time the pages it
  // was built over are closed.
  cache::Cache index = cache::NewTagIndex(startup.env, tagTTL(startup), session.pages);
  if (auto built = newScraper(startup, FetchFlags{})) {
    session.scraper = *built;
  } else {
    tagDiagnostic(startup.deps.warn, js, "cache_unavailable", tag, "",
                  "cache lookup unavailable; bookmarks will still be saved");
  }
  // Borrowed from session, which outlives its use below. It is null when the scraper could not be
  // built, and each key is then the URL itself.
  const scrape::Scraper* s = session.scraper.get();

  auto added = research::AddBookmarks(index, tag, urls,
                                      [s](const std::string& url) { return tagCacheKey(s, url); });
  if (!added)
    return research::Errorf(research::Kind::kPrecondition, "save bookmark: %v", added.error());
  tagAddJSON out{tag, std::move(added->tagged), std::move(added->not_cached)};
  if (js) return emitJSON(c, out);
  // Confirmations go to the warning sink, so standard output stays empty without --json. The
  // not_cached list is reported in the JSON form alone.
  for (const auto& u : out.tagged) startup.deps.warn(Sprintf("tagged %s\n", u));
  return {};
}

Error runTagShow(const Startup& startup, Command& c, const Args& args, const TagShowFlags& flags) {
  const std::string& tag = args[0];
  if (Error err = validateTagName(tag)) return err;
  int64_t limit = *flags.limit;
  if (limit < 0)
    return research::Errorf(research::Kind::kInvalid, "%s must be zero or greater",
                            ops::Flag(ops::kTag.limit));
  // The flag is 64 bits wide and ShowTag is given an int, so large values are capped: 3000000000
  // becomes 2147483647 instead of wrapping to a negative number. Zero passes through and means all
  // entries.
  int lim = limit > INT32_MAX ? INT32_MAX : static_cast<int>(limit);
  auto [view, err] =
      cache::NewTagIndex(startup.env, tagTTL(startup), cache::Cache{}).ShowTag(tag, lim);
  if (err) return research::Errorf(research::Kind::kPrecondition, "read bookmarks: %v", err);
  // Returns ahead of the plain-text warnings below; the view is printed as ShowTag gave it.
  if (*flags.json) return emitJSON(c, view);

  if (view.cache_status == "unavailable")
    startup.deps.warn("warn: page cache unavailable; cached flags could not be checked\n");
  std::ostream& o = c.Out();
  // True when the limit cut the list, as with 20 shown of 57 entries.
  bool partial = view.shown < view.entries;
  std::string showing =
      Sprintf("showing %d of %d; use --limit 0 for all\n", view.shown, view.entries);
  if (*flags.minimal) {
    // Here the notice goes to the warning sink so that standard output holds rows and nothing
    // else; the full form below puts it in the text after the header.
    if (partial) startup.deps.warn(showing);
    std::string text;
    // Both tabs are written even when the title or description is empty, so each row keeps three
    // columns.
    for (const auto& p : view.pages)
      text += minimalField(p.url) + "\t" + minimalField(p.title) + "\t" +
              minimalField(p.description) + "\n";
    (void)writeOut(o, text);
    return {};
  }
  std::string text =
      Sprintf("---\ntag: %s\nentries: %d\nshown: %d\ncached: %d\ncache_status: %s\n---\n", view.tag,
              view.entries, view.shown, view.cached, view.cache_status);
  if (partial) text += showing;
  for (const auto& p : view.pages) {
    // An untitled page uses its URL as the link text. A page titled Guide with no description and
    // no cached body becomes "- [Guide](url) (not cached)".
    text += Sprintf("- [%s](%s)", p.title.empty() ? p.url : p.title, p.url);
    if (!p.description.empty()) text += ": " + p.description;
    if (!p.cached) text += " (not cached)";
    text += "\n";
  }
  (void)writeOut(o, text);
  return {};
}

Error runTagList(const Startup& startup, Command& c, const Args&, const RootFlags& root) {
  auto list = cache::NewTagIndex(startup.env, tagTTL(startup), cache::Cache{}).TagList();
  if (!list)
    return research::Errorf(research::Kind::kPrecondition, "list bookmarks: %v", list.error());
  if (*root.json) return emitJSON(c, tagListJSON{*list});
  std::string text = Sprintf("---\ntags: %d\n---\n", static_cast<int>(list->size()));
  // Collected over the loop so that the warning appears once after the list, however many tags are
  // affected.
  bool unavailable = false;
  for (const auto& t : *list) {
    // Two lines for a tag: its name, then for example "  1 entry, 0 cached" or "  3 entries, 2
    // cached".
    text += Sprintf("%s\n  %d %s, %d cached\n", t.name, t.entries, entryWord(t.entries), t.cached);
    if (t.cache_status == "unavailable") unavailable = true;
  }
  (void)writeOut(c.Out(), text);
  if (unavailable)
    startup.deps.warn("warn: page cache unavailable; cached counts could not be checked\n");
  return {};
}

Error runTagRemove(const Startup& startup, Command& c, const Args& args, const RootFlags& root) {
  const std::string& tag = args[0];
  // Empty when just the tag was given, which asks for the whole tag to be dropped; the messages
  // below use the same test to tell the two cases apart.
  std::vector<std::string> urls(args.begin() + 1, args.end());
  if (Error err = validateTagName(tag)) return err;
  cache::Cache index = cache::NewTagIndex(startup.env, tagTTL(startup), cache::Cache{});
  auto removed = research::RemoveBookmarks(index, tag, urls);
  if (!removed) {
    // A storage failure names what failed; "nothing removed" stands alone.
    if (research::KindOf(removed.error()) == research::Kind::kPrecondition)
      return research::Errorf(research::Kind::kPrecondition, "remove bookmarks: %v",
                              removed.error());
    return removed.error();
  }
  tagRemoveJSON out{tag, removed->removed, std::move(removed->missing)};
  if (*root.json) return emitJSON(c, out);
  if (urls.empty()) {
    startup.deps.warn(
        Sprintf("dropped tag %s (%d %s)\n", tag, out.removed, entryWord(out.removed)));
  } else {
    startup.deps.warn(Sprintf("removed %d %s from %s\n", out.removed, entryWord(out.removed), tag));
    // URLs that were not under the tag do not fail the command when the removal itself succeeded;
    // they are named in a second message.
    if (!out.missing.empty())
      startup.deps.warn(Sprintf("not tagged, skipped: %s\n", joinComma(out.missing)));
  }
  return {};
}

namespace {
constexpr const char* kDocsPage = "https://docs.python.org/3/library/asyncio.html";
}  // namespace

// Hangs the tag group and its four subcommands on root. The handlers run later, after parsing, so
// they hold flag handles rather than values, and the argument checks set here are what allow them
// to index args unchecked.
void addTagCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kTag.op);
  c.long_help =
      "Save sources under project or topic labels, then revisit them later.\n\n"
      "Bookmarks keep their URL, title and description after page-cache expiry or clear.\n"
      "Use --tag on search, code, docs, scrape or crawl, or tag add for known URLs.\n"
      "The independent tags.db uses the native configuration directory; QUARN_TAGS_PATH\n"
      "overrides its filename for labs and portable setups.\n\n"
      "Example: quarn tag show my-project --limit 20";

  auto& add = Sub(c, "add <tag> <url>...", "Bookmark URLs, whether cached or not");
  add.long_help = std::string(
                      "Bookmark one or more URLs without fetching them. Existing metadata is\n"
                      "preserved when a page is cold. Missing metadata fills in when the URL is "
                      "fetched.\n\nExample: quarn tag add my-project ") +
                  kDocsPage;
  // Two at least: the tag and one URL.
  add.args = exitArgs(MinimumNArgs(2));
  add.run = withStartup(s, runTagAdd, root_flags);

  auto& show = Sub(c, "show <tag>", "List the pages under a tag");
  // The number in this text comes from the option's own default, so the help follows when that
  // default changes.
  show.long_help =
      "List the pages under a tag as an llms.txt-shaped index of titles, URLs\n"
      "and descriptions. Reads only local state and makes no network requests. Pages\n"
      "whose bodies have expired are still listed, marked \"not cached\" \u2014 the index\n"
      "knows the URL, so re-fetching one restores it. The newest " +
      std::to_string(ops::kTag.limit.def) +
      " entries are shown\n"
      "by default; --limit 0 shows all.\n\n"
      "Example: quarn tag show my-project --json | jq .pages";
  show.args = exitArgs(ExactArgs(1));
  TagShowFlags show_flags;
  show_flags.minimal = lib::cli::BoolFlag(declareFlag(show.Flags(), ops::kTag.minimal));
  show_flags.limit = lib::cli::IntFlag(declareFlag(show.Flags(), ops::kTag.limit));
  // The root's own handle, so --json is read from the place where the root command declared it.
  show_flags.json = root_flags.json;
  // show has flags of its own, so it uses a lambda where the others use withStartup. show_flags is
  // a local and must be copied; s is held by reference and has to outlive the command tree.
  show.run = [&s, show_flags](Command& c, const Args& a) {
    return runTagShow(s, c, a, show_flags);
  };

  auto& list = Sub(c, "list", "List every tag");
  list.example = "  quarn tag list --json";
  list.args = NoArgs();
  list.run = withStartup(s, runTagList, root_flags);

  auto& remove = Sub(c, "remove <tag> [url...]", "Drop a whole tag, or single pages from it");
  remove.long_help = std::string(
                         "Drop a whole tag, or just the given pages from it.\n\n"
                         "Nothing expires the index, so this is how a tag ends. Removing a tag "
                         "does not\ntouch the cached pages themselves. URLs identify bookmarks "
                         "regardless of\ncookies or User-Agent settings.\n\n"
                         "Example: quarn tag remove my-project ") +
                     kDocsPage;
  // The tag alone is enough, unlike for add, because leaving out the URLs is how a whole tag is
  // removed.
  remove.args = exitArgs(MinimumNArgs(1));
  remove.run = withStartup(s, runTagRemove, root_flags);
}

}  // namespace quarn::cmd
