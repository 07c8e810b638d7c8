// The `tag` tool: bookmark sets over the tag index. No network requests.
#include "mcp/tag.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;

// The pointer argument only selects the overload and is not read. The record is built on the first
// call and shared from then on.
const json::Record<TagInput>& JsonRecord(const TagInput*) {
  static const json::Record<TagInput> r("mcp.TagInput",
                                        {
                                            argField(ops::kTag.operation, &TagInput::operation, 0),
                                            argField(ops::kTag.tag, &TagInput::tag),
                                            argField(ops::kTag.limit, &TagInput::limit),
                                            argField(ops::kTag.urls, &TagInput::urls),
                                        });
  return r;
}

const json::Record<TagOutput>& JsonRecord(const TagOutput*) {
  // The optional counts tell unset from 0, while removed is a plain number whose 0 counts as
  // empty. So showing an empty tag writes "entries":0 but no "removed" key.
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

Error Server::registerTagTool() {
  lib::mcp::ToolSpec tool_def;
  const ops::Operation& op = ops::kTag.op;
  tool_def.name = std::string(op.name);
  // The limit named in the description is the same default that tagShow applies, so the text
  // clients read follows a change of that value.
  tool_def.description =
      ops::Fill(op.tool_description, {{"limit", std::to_string(ops::kTag.limit.def)}}) +
      std::string(kErrorKindSentence);
  tool_def.annotations = localMutating();
  return mcp_->AddTool<TagInput, TagOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const TagInput& in) { return handleTag(ctx, in); });
}

// Checks the operation, then the tag name, the limit and the URL count; a call with several
// mistakes gets the error of the first. Nothing is written before all four have passed.
Result<TagOutput> Server::handleTag(const Context&, const TagInput& in) const {
  using research::Kind;
  // Case and outer spaces do not matter: " Show " runs show. The unknown-operation error quotes
  // the input as it was sent.
  std::string op = lib::base::ToLower(lib::base::TrimSpace(in.operation));
  if (op.empty())
    return Fail(research::Errorf(Kind::kInvalid, "%s is required (add, show, list or remove)",
                                 ops::Arg(ops::kTag.operation)));
  // An operation that does not exist is what is wrong, whatever the tag.
  if (op != "add" && op != "show" && op != "list" && op != "remove")
    return Fail(research::Errorf(
        Kind::kInvalid, "unknown operation %q (want add, show, list or remove)", in.operation));
  if (op != "list") {
    if (Error e = research::CheckTagName(in.tag)) return Fail(e);
  }
  // Two rules in one test: a negative limit is refused for show too, and any limit at all is
  // refused elsewhere. An add with limit 0 fails, since present and 0 differs from absent.
  if (in.limit && (*in.limit < 0 || op != "show"))
    return Fail(research::Errorf(Kind::kInvalid,
                                 "%s must be zero or greater and is only valid for show",
                                 ops::Arg(ops::kTag.limit)));
  // Applies to every operation, also to show and list, which do not use the URLs.
  if (Error e = checkURLCount(in.urls)) return Fail(e);
  if (op == "add") return tagAdd(in);
  if (op == "show") return tagShow(in);
  if (op == "list") return tagListOp();
  return tagRemove(in);
}

Result<TagOutput> Server::tagAdd(const TagInput& in) const {
  if (in.urls.empty())
    return Fail(research::Errorf(research::Kind::kInvalid, "%s is required for %s=add",
                                 ops::Arg(ops::kTag.urls), ops::Arg(ops::kTag.operation)));
  // A separate pass before the first write, so one bad URL among several leaves none of them
  // recorded.
  for (const auto& u : in.urls) {
    if (Error e = research::CheckBookmarkURL(u)) return Fail(e);
  }
  auto added = research::AddBookmarks(tags_, in.tag, in.urls,
                                      [this](const std::string& url) { return bookmarkKey(url); });
  if (!added) return Fail(added.error());
  TagOutput out;
  out.tag = in.tag;
  // A URL without a cached page is tagged all the same, and then stands in both lists.
  out.tagged = std::move(added->tagged);
  out.not_cached = std::move(added->not_cached);
  return out;
}

Result<TagOutput> Server::tagShow(const TagInput& in) const {
  // Absent takes the default; an explicit 0 is kept and asks for all entries.
  int64_t limit = in.limit ? *in.limit : ops::kTag.limit.def;
  // Keeps the cast below from changing the value: 3000000000 is above INT32_MAX (2147483647) and
  // becomes 0.
  if (limit > INT32_MAX) limit = 0;  // more than any tag holds: all
  auto [view, err] = tags_.ShowTag(in.tag, static_cast<int>(limit));
  if (err) return Fail(research::WithKind(research::Kind::kPrecondition, err));
  TagOutput out;
  // The name asked for stands in when the view carries none.
  out.tag = view.tag.empty() ? in.tag : view.tag;
  // The counts are set even when 0, so a tag nobody has used answers with zeros and not with an
  // error.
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
  // Without URLs the whole tag is removed. With some, those not found come back in missing, as
  // long as at least one was removed; when nothing matched, the call fails as not_found.
  auto removed = research::RemoveBookmarks(tags_, in.tag, in.urls);
  if (!removed) return Fail(removed.error());
  TagOutput out;
  out.removed = removed->removed;
  out.missing = std::move(removed->missing);
  out.tag = in.tag;
  return out;
}

}  // namespace quarn::mcp
