// The `tag` tool: bookmark sets over the tag index. No network requests.
#include "mcp/tag.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "mcp/server.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;

const json::Record<TagInput>& JsonRecord(const TagInput*) {
  static const json::Record<TagInput> r(
      "mcp.TagInput",
      {
          json::Field("operation", &TagInput::operation, 0, "one of: add, show, list, remove"),
          json::Field("tag", &TagInput::tag, json::kOmitEmpty,
                      "the tag to act on; required for every operation except list"),
          json::Field("limit", &TagInput::limit, json::kOmitEmpty,
                      "show only: maximum entries (default 50; 0 = all)"),
          json::Field("urls", &TagInput::urls, json::kOmitEmpty,
                      "for add, the URLs to tag, at most 100 (a URL with no cached page is still "
                      "indexed; its title and description fill in once fetched); for remove, the "
                      "URLs to drop, at most 100 (omit to drop the whole tag)"),
      });
  return r;
}

const json::Record<TagOutput>& JsonRecord(const TagOutput*) {
  static const json::Record<TagOutput> r(
      "mcp.TagOutput", {
                           json::Field("tag", &TagOutput::tag, json::kOmitEmpty),
                           json::Field("entries", &TagOutput::entries, json::kOmitEmpty),
                           json::Field("shown", &TagOutput::shown, json::kOmitEmpty),
                           json::Field("cache_status", &TagOutput::cache_status, json::kOmitEmpty),
                           json::Field("cached", &TagOutput::cached, json::kOmitEmpty),
                           json::Field("pages", &TagOutput::pages, json::kOmitEmpty),
                           json::Field("tags", &TagOutput::tags, json::kOmitEmpty),
                           json::Field("tagged", &TagOutput::tagged, json::kOmitEmpty),
                           json::Field("not_cached", &TagOutput::not_cached, json::kOmitEmpty),
                           json::Field("removed", &TagOutput::removed, json::kOmitEmpty),
                           json::Field("missing", &TagOutput::missing, json::kOmitEmpty),
                       });
  return r;
}

namespace {

constexpr const char* kTagDescription =
    "Bookmark research sources under project or topic labels and revisit them across sessions. "
    "Keep a working set for a project: tag the docs and write-ups that proved useful (or pass "
    "tag to search, scrape or crawl while fetching), then later call operation=show to get an "
    "index of titles, URLs and descriptions instead of searching the web again. "
    "Operations: add (bookmark URLs, cached or not), show (newest 50 by default; limit=0 for "
    "all), list (all tags), remove (drop a tag, or the given URLs from it). "
    "The index lives in independent storage and remains available when the page cache is "
    "locked. "
    "cache_status reports unavailable when cached flags could not be checked. "
    "Makes no network requests. "
    "The index is durable and outlives the cached page bodies: entries whose body has expired "
    "come back with cached=false and must be re-fetched with scrape, which restores them.";

}  // namespace

Error Server::registerTagTool() {
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "tag";
  tool_def.description = std::string(kTagDescription) + std::string(kErrorKindSentence);
  tool_def.annotations = localMutating();
  return mcp_->AddTool<TagInput, TagOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const TagInput& in) { return handleTag(ctx, in); });
}

Result<TagOutput> Server::handleTag(const Context&, const TagInput& in) const {
  using research::Kind;
  std::string op = lib::base::ToLower(lib::base::TrimSpace(in.operation));
  if (op.empty())
    return Fail(
        research::Errorf(Kind::kInvalid, "operation is required (add, show, list or remove)"));
  // An operation that does not exist is what is wrong, whatever the tag.
  if (op != "add" && op != "show" && op != "list" && op != "remove")
    return Fail(research::Errorf(
        Kind::kInvalid, "unknown operation %q (want add, show, list or remove)", in.operation));
  if (op != "list") {
    if (Error e = research::CheckTagName(in.tag)) return Fail(e);
  }
  if (in.limit && (*in.limit < 0 || op != "show"))
    return Fail(research::Errorf(Kind::kInvalid,
                                 "limit must be zero or greater and is only valid for show"));
  if (Error e = checkURLCount(in.urls)) return Fail(e);
  if (op == "add") return tagAdd(in);
  if (op == "show") return tagShow(in);
  if (op == "list") return tagListOp();
  return tagRemove(in);
}

Result<TagOutput> Server::tagAdd(const TagInput& in) const {
  if (in.urls.empty())
    return Fail(research::Errorf(research::Kind::kInvalid, "urls is required for operation=add"));
  for (const auto& u : in.urls) {
    if (Error e = research::CheckBookmarkURL(u)) return Fail(e);
  }
  auto added = research::AddBookmarks(tags_, in.tag, in.urls,
                                      [this](const std::string& url) { return bookmarkKey(url); });
  if (!added) return Fail(added.error());
  TagOutput out;
  out.tag = in.tag;
  out.tagged = std::move(added->tagged);
  out.not_cached = std::move(added->not_cached);
  return out;
}

Result<TagOutput> Server::tagShow(const TagInput& in) const {
  int64_t limit = in.limit ? *in.limit : research::kDefaultTagShowLimit;
  if (limit > INT32_MAX) limit = 0;  // more than any tag holds: all
  auto [view, err] = tags_.ShowTag(in.tag, static_cast<int>(limit));
  if (err) return Fail(research::WithKind(research::Kind::kPrecondition, err));
  TagOutput out;
  out.tag = view.tag.empty() ? in.tag : view.tag;
  out.entries = view.entries;
  out.shown = view.shown;
  out.cached = view.cached;
  out.pages = std::move(view.pages);
  out.cache_status = std::move(view.cache_status);
  return out;
}

Result<TagOutput> Server::tagListOp() const {
  auto list = tags_.TagList();
  if (!list) return Fail(research::WithKind(research::Kind::kPrecondition, list.error()));
  TagOutput out;
  out.tags = std::move(*list);
  return out;
}

Result<TagOutput> Server::tagRemove(const TagInput& in) const {
  auto removed = research::RemoveBookmarks(tags_, in.tag, in.urls);
  if (!removed) return Fail(removed.error());
  TagOutput out;
  out.removed = removed->removed;
  out.missing = std::move(removed->missing);
  out.tag = in.tag;
  return out;
}

}  // namespace quarn::mcp
