/*
 * Pipes Markdown through an external renderer and reduces the resulting HTML to plain text in one
 * pass.
 */
#include "lib/testkit/cmark.h"

#include "lib/base/process.h"

namespace quarn::lib::testkit {

std::optional<std::string> RenderGfm(std::string_view markdown) {
  lib::base::Command cmd{.argv = {"cmark-gfm", "-e", "table", "-e", "strikethrough", "-e",
                                  "autolink", "-e", "tagfilter"}};
  cmd.stdin_data = std::string(markdown);
  cmd.err = lib::base::Stdio::Null();
  lib::base::RunResult r = lib::base::RunCommand(lib::base::Background(), cmd);
  if (r.error) return std::nullopt;
  return std::move(r.out.data);
}

std::string RenderedText(std::string_view html) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  out.reserve(html.size());
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      size_t end = html.find('>', i);
      // A tag that is never closed ends the text here, dropping the rest.
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (html[i] == '&') {
      bool decoded = false;
      for (auto [name, c] : kEntities) {
        if (html.substr(i).starts_with(name)) {
          out += c;
          // Stepping past the whole entity keeps its result from being decoded again: "&amp;lt;"
          // becomes "&lt;", not "<".
          i += name.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    // An "&" that starts none of the listed entities is copied as it stands.
    out += html[i++];
  }
  return out;
}

}  // namespace quarn::lib::testkit
