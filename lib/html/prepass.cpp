#include "lib/html/prepass.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

namespace quarn::lib::html::internal {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == name) return true;
  return false;
}

bool IsVoid(std::string_view n) {
  return In(n,
            {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta",
             "param", "source", "track", "wbr", "basefont", "bgsound", "frame", "image"});
}

bool IsRawText(std::string_view n) {
  return In(n, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                "plaintext", "noscript"});
}

// Start tags that close an open <p>.
bool ClosesP(std::string_view n) {
  return In(n, {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
                "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
                "form",    "h1",      "h2",      "h3",         "h4",         "h5",      "h6",
                "header",  "hgroup",  "hr",      "main",       "menu",       "nav",     "ol",
                "p",       "pre",     "section", "summary",    "table",      "ul",      "li",
                "dd",      "dt",      "listing", "plaintext",  "search"});
}

// Finds the end of a raw-text element's content: the offset of "</name"
// followed by a space, '/' or '>' (or the end of input).
size_t RawTextEnd(std::string_view s, size_t from, std::string_view name) {
  size_t i = from;
  while (true) {
    i = s.find("</", i);
    if (i == std::string_view::npos) return s.size();
    size_t j = i + 2;
    bool ok = j + name.size() <= s.size();
    for (size_t k = 0; ok && k < name.size(); ++k)
      if (Lower(s[j + k]) != name[k]) ok = false;
    if (ok) {
      size_t e = j + name.size();
      if (e == s.size() || IsSpace(s[e]) || s[e] == '/' || s[e] == '>') return i;
    }
    i += 2;
  }
}

// True when s[at, ...) starts with "</name" or "<name" (lower-case name,
// matched without case) followed by a space, '/' or '>'; end picks the form.
bool TagAt(std::string_view s, size_t at, std::string_view name, bool end) {
  size_t j = at + (end ? 2 : 1);
  if (j + name.size() >= s.size() || s[at] != '<' || (end && s[at + 1] != '/')) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if (Lower(s[j + k]) != name[k]) return false;
  char c = s[j + name.size()];
  return IsSpace(c) || c == '/' || c == '>';
}

// The end of a script's content, following the script-data escape states of
// the HTML tokenizer: inside "<!--", a "<script" tag starts a double-escaped
// run that the next "</script" ends again, and only "-->" leaves the escape.
size_t ScriptEnd(std::string_view s, size_t from) {
  enum { kData, kEscaped, kDouble } state = kData;
  int dashes = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-') {
      ++dashes;
      continue;
    }
    bool dash_dash = dashes >= 2;
    dashes = 0;
    if (c == '>') {
      if (state != kData && dash_dash) state = kData;
      continue;
    }
    if (c != '<') continue;
    if (state == kData && s.substr(i, 4) == "<!--") {
      state = kEscaped;
      dashes = 2;
      i += 3;
    } else if (state != kDouble && TagAt(s, i, "script", true)) {
      return i;
    } else if (state == kEscaped && TagAt(s, i, "script", false)) {
      state = kDouble;
      i += 6;
    } else if (state == kDouble && TagAt(s, i, "script", true)) {
      state = kEscaped;
      i += 7;
    }
  }
  return s.size();
}

// The end of a raw-text element's content.
size_t RawEnd(std::string_view s, size_t from, std::string_view name) {
  return name == "script" ? ScriptEnd(s, from) : RawTextEnd(s, from, name);
}

// A search for one pattern at growing offsets that remembers its last hit,
// so that repeated searches stay linear overall even when the pattern is
// rare or missing.
class Finder {
 public:
  explicit Finder(std::string_view pattern) : pattern_(pattern) {}
  size_t Find(std::string_view s, size_t from) {
    if (!searched_ || (hit_ != std::string_view::npos && hit_ < from)) {
      hit_ = s.find(pattern_, from);
      searched_ = true;
    }
    return hit_;
  }

 private:
  std::string_view pattern_;
  size_t hit_ = 0;
  bool searched_ = false;
};

// An open element; consecutive left-out elements of one name share an
// entry (run counts them), which keeps very deep pages cheap.
struct Open {
  std::string name;
  bool dropped;
  size_t run = 1;
};

class Pass {
 public:
  Pass(std::string_view in, int max_depth) : in_(in), max_(max_depth) {
    out_.reserve(in.size() + 64);
  }

  std::string Run() {
    size_t i = 0;
    size_t copied = 0;  // in_[copied, i) is still to be copied
    auto flush = [&](size_t upto) {
      out_.append(in_.substr(copied, upto - copied));
      copied = upto;
    };
    while (i < in_.size()) {
      size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos) break;
      i = lt;
      if (i + 1 >= in_.size()) break;
      char c = in_[i + 1];
      if (c == '!') {
        if (in_.substr(i, 4) == "<!--") {
          // "<!-->" and "<!--->" end at once; "--!>" ends one too.
          size_t e = close_.Find(in_, i + 4);
          size_t bang = bang_.Find(in_, i + 4);
          if (in_.substr(i, 5) == "<!-->")
            e = i + 2;
          else if (in_.substr(i, 6) == "<!--->")
            e = i + 3;
          else if (bang < e)
            e = bang + 1;
          i = e == std::string_view::npos ? in_.size() : e + 3;
        } else {
          // A CDATA section in SVG or MathML runs to "]]>"; elsewhere it is
          // a bogus comment. Either way no marker goes inside.
          if (in_.substr(i, 9) == "<![CDATA[") NoMarkerUntil(cdata_end_.Find(in_, i + 9));
          size_t e = in_.find('>', i);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        }
        continue;
      }
      if (c == '?') {
        size_t e = in_.find('>', i);
        i = e == std::string_view::npos ? in_.size() : e + 1;
        continue;
      }
      bool end = c == '/';
      size_t n0 = i + (end ? 2 : 1);
      if (n0 >= in_.size() || !IsAlpha(in_[n0])) {
        if (end && n0 < in_.size()) {
          // "</>" is dropped; "</" before anything else starts a bogus
          // comment.
          size_t e = in_.find('>', n0);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        } else {
          i += 1;
        }
        continue;
      }
      size_t n1 = n0;
      std::string name;
      while (n1 < in_.size() && !IsSpace(in_[n1]) && in_[n1] != '/' && in_[n1] != '>') {
        name += Lower(in_[n1]);
        ++n1;
      }
      bool self_closing = false;
      size_t tag_end = TagEnd(n1, &self_closing);  // one past '>' (or size)
      if (end) {
        bool keep = EndTag(name);
        if (keep && name == "form" && i >= no_marker_until_) {
          flush(i);
          out_ += "<!--";
          out_ += kFlushMarker;
          out_ += "-->";
        }
        if (!keep) {
          flush(i);
          copied = tag_end;
        } else if (name == "noscript") {
          flush(i);
          out_ += "</noframes";
          copied = n1;
        }
        i = tag_end;
        continue;
      }
      bool foreign = foreign_ > 0;
      bool void_el = IsVoid(name) || (foreign && self_closing);
      // In SVG and MathML these names hold markup, but below an HTML
      // integration point they hold raw text again: no markers inside.
      if (foreign && IsRawText(name) && tag_end > no_marker_until_)
        NoMarkerUntil(name == "plaintext" ? in_.size() : RawEnd(in_, tag_end, name));
      ImpliedEnds(name);
      bool drop = !void_el && max_ > 0 && depth_ >= max_;
      if (drop) {
        flush(i);
        copied = tag_end;
        if (!void_el) Push(name, true);
        i = tag_end;
        // The content of a left-out raw-text element is left out too, so
        // that it cannot turn into markup.
        if (!foreign && IsRawText(name)) {
          size_t e = RawEnd(in_, i, name);
          size_t e2 = e < in_.size() ? TagEnd(e + 2 + name.size(), nullptr) : e;
          copied = e2;
          i = e2;
          Pop();
        }
        continue;
      }
      if (name == "noscript" && !foreign) {
        flush(i);
        out_ += "<noframes ";
        out_ += kNoscriptMarker;
        copied = n1;
      }
      i = tag_end;
      if (void_el) continue;
      if (!foreign && IsRawText(name)) {
        if (name == "plaintext") {
          i = in_.size();
          continue;
        }
        size_t e = RawEnd(in_, i, name);
        i = e;
        if (name == "noscript" && e < in_.size()) {
          flush(e);
          out_ += "</noframes";
          copied = e + 2 + name.size();
          i = TagEnd(copied, nullptr);
        } else if (e < in_.size()) {
          i = TagEnd(e + 2 + name.size(), nullptr);
        }
        continue;  // the element is closed again
      }
      Push(name, false);
    }
    flush(in_.size());
    return std::move(out_);
  }

 private:
  // Skips the attributes of a tag; returns the offset after its '>'.
  size_t TagEnd(size_t i, bool* self_closing) {
    while (i < in_.size()) {
      char c = in_[i];
      if (c == '>') {
        if (self_closing) *self_closing = i > 0 && in_[i - 1] == '/';
        return i + 1;
      }
      if (IsSpace(c) || c == '/') {
        ++i;
        continue;
      }
      // Attribute name (a leading '=' belongs to the name).
      ++i;
      while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=')
        ++i;
      size_t j = i;
      while (j < in_.size() && IsSpace(in_[j])) ++j;
      if (j < in_.size() && in_[j] == '=') {
        ++j;
        while (j < in_.size() && IsSpace(in_[j])) ++j;
        if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
          size_t e = in_.find(in_[j], j + 1);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        } else {
          while (j < in_.size() && !IsSpace(in_[j]) && in_[j] != '>') ++j;
          i = j;
        }
      }
    }
    return in_.size();
  }

  // Keeps markers out of in_[.., e) (npos: to the end).
  void NoMarkerUntil(size_t e) {
    no_marker_until_ = std::max(no_marker_until_, e == std::string_view::npos ? in_.size() : e);
  }

  static bool IsForeign(std::string_view name) { return name == "svg" || name == "math"; }

  void Push(const std::string& name, bool dropped) {
    if (IsForeign(name)) ++foreign_;
    if (dropped && !stack_.empty() && stack_.back().dropped && stack_.back().name == name) {
      ++stack_.back().run;
      return;
    }
    stack_.push_back(Open{name, dropped});
    ++count_[name];
    if (!dropped) ++depth_;
  }

  // Closes the innermost open element.
  void Pop() {
    Open& o = stack_.back();
    if (o.run > 1) {
      --o.run;
      if (IsForeign(o.name)) --foreign_;
      return;
    }
    PopEntry();
  }

  // Closes every element of the innermost entry.
  void PopEntry() {
    Open& o = stack_.back();
    if (--count_[o.name] == 0) count_.erase(o.name);
    if (!o.dropped) --depth_;
    if (IsForeign(o.name)) foreign_ -= int(o.run);
    stack_.pop_back();
  }

  // Closes the elements above entry k and one element of k.
  void PopThrough(size_t k) {
    while (stack_.size() > k + 1) PopEntry();
    Pop();
  }

  // Pops up to and including the nearest open element named name, when
  // there is one before a stop element.
  bool PopTo(std::string_view name, std::initializer_list<std::string_view> stops = {}) {
    auto it = count_.find(std::string(name));
    if (it == count_.end()) return false;
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) {
        PopThrough(k);
        return true;
      }
      if (In(stack_[k].name, stops)) return false;
    }
    return false;
  }

  void ImpliedEnds(std::string_view name) {
    if (stack_.empty() || foreign_ > 0) return;
    const std::string& top = stack_.back().name;
    if (top == "p" && ClosesP(name)) Pop();
    if (name == "li") PopTo("li", {"ul", "ol", "menu", "div", "table"});
    if (name == "dd" || name == "dt") {
      if (!PopTo("dd", {"dl", "div", "table"})) PopTo("dt", {"dl", "div", "table"});
    }
    if (name == "tr" || name == "tbody" || name == "thead" || name == "tfoot") {
      PopTo("td", {"table", "tr"});
      PopTo("th", {"table", "tr"});
      PopTo("tr", {"table"});
      if (name != "tr") {
        for (auto sec : {"tbody", "thead", "tfoot"}) PopTo(sec, {"table"});
      }
    }
    if (name == "td" || name == "th") {
      PopTo("td", {"table", "tr"});
      PopTo("th", {"table", "tr"});
    }
    if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && stack_.back().name == "option") Pop();
    }
    if (name == "a") PopTo("a", {"table", "td", "th"});
    if (name == "button") PopTo("button", {"table", "td", "th"});
    if (name == "body") PopTo("head");
    auto heading = [](std::string_view n) {
      return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
    };
    if (heading(name) && !stack_.empty() && heading(stack_.back().name)) Pop();
  }

  // Handles an end tag; returns false when it is to be left out.
  bool EndTag(const std::string& name) {
    if (name == "br" || name == "p") {
      // "</p>" and "</br>" create elements when none is open: keep them.
      if (name == "p") {
        auto it = count_.find(name);
        if (it == count_.end()) return max_ == 0 || depth_ < max_;
      } else {
        return max_ == 0 || depth_ < max_;
      }
    }
    auto it = count_.find(name);
    if (it == count_.end()) return true;
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) {
        bool dropped = stack_[k].dropped;
        PopThrough(k);
        return !dropped;
      }
    }
    return true;
  }

  std::string_view in_;
  int max_;
  std::string out_;
  std::vector<Open> stack_;
  std::unordered_map<std::string, size_t> count_;
  int depth_ = 0;
  int foreign_ = 0;
  size_t no_marker_until_ = 0;
  Finder close_{"-->"};
  Finder bang_{"--!>"};
  Finder cdata_end_{"]]>"};
};

}  // namespace

std::string Prepass(std::string_view html, int max_depth) {
  return Pass(html, max_depth).Run();
}

}  // namespace quarn::lib::html::internal
