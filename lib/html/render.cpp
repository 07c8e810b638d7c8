/*
 * Turns a tree back into HTML text. The public calls differ only in which node they start from and
 * whether that node's own tags are written; they share one loop that walks by parent and sibling
 * links, opening a node on the way down and closing it on the way up. Output is appended to a
 * single string passed by reference, and nothing in the tree is changed.
 */
#include "lib/html/render.h"

namespace quarn::lib::html {
namespace {

bool In(std::string_view name, std::initializer_list<std::string_view> set) {
  for (auto s : set)
    if (s == name) return true;
  return false;
}

// The namespace test keeps a foreign element that merely shares one of these names from losing its
// end tag.
bool IsVoid(const Node* n) {
  return n->ns == Namespace::HTML &&
         In(n->data, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
                      "meta", "param", "source", "track", "wbr", "basefont", "bgsound", "frame"});
}

// Accepts null, because a detached text node has no parent; its text is then escaped.
bool IsRawTextParent(const Node* n) {
  return n && n->IsElement() && n->ns == Namespace::HTML &&
         In(n->data,
            {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript"});
}

void StartTag(std::string& out, const Node* n) {
  out += '<';
  out += n->data;
  for (const auto& a : n->attrs) {
    out += ' ';
    // A namespaced attribute gets its prefix back, as in xlink:href, but the plain xmlns attribute
    // must not come out as xmlns:xmlns.
    if (!a.ns.empty() && !(a.ns == "xmlns" && a.name == "xmlns")) {
      out += a.ns;
      out += ':';
    }
    out += a.name;
    out += "=\"";
    AppendEscaped(out, a.value, Escaping::Attribute);
    out += '"';
  }
  out += '>';
  // An HTML parser drops one line feed right after these start tags. A pre holding "\na" is
  // therefore written with two, so that one survives parsing.
  if (n->ns == Namespace::HTML && In(n->data, {"pre", "textarea", "listing"}) && n->first_child &&
      n->first_child->IsText() && n->first_child->data.starts_with('\n'))
    out += '\n';
}

// Writes a node other than an element's end.
void Open(std::string& out, const Node* n) {
  switch (n->type) {
    case NodeType::Element:
      StartTag(out, n);
      break;
    case NodeType::Text:
      // The test looks at the node's parent, not at the walk, so InnerHTML of a script is literal
      // too although the script tag itself is not written.
      if (IsRawTextParent(n->parent))
        out += n->data;
      else
        AppendEscaped(out, n->data, Escaping::Text);
      break;
    case NodeType::Comment:
      out += "<!--";
      out += n->data;
      out += "-->";
      break;
    case NodeType::Doctype:
      out += "<!DOCTYPE ";
      out += n->data;
      // With a public identifier the system one follows without a keyword; SYSTEM is written only
      // when it stands alone.
      if (const std::string* p = n->Attr("public")) {
        out += " PUBLIC \"" + *p + "\"";
        if (const std::string* s = n->Attr("system")) out += " \"" + *s + "\"";
      } else if (const std::string* s = n->Attr("system")) {
        out += " SYSTEM \"" + *s + "\"";
      }
      out += '>';
      break;
    case NodeType::Document:
      break;
  }
}

void Close(std::string& out, const Node* n) {
  if (n->type != NodeType::Element || IsVoid(n)) return;
  out += "</";
  out += n->data;
  out += '>';
}

// Serialises the children of root (and root itself when self is true).
void Write(std::string& out, const Node* root, bool self) {
  if (!root) return;
  if (self) Open(out, root);
  if (!(root->IsElement() && IsVoid(root))) {
    const Node* n = root->first_child;
    while (n) {
      Open(out, n);
      // A childless node is closed at once; children of a void element are skipped, since it has
      // no end tag to hold them.
      if (n->first_child && !(n->IsElement() && IsVoid(n))) {
        n = n->first_child;
        continue;
      }
      Close(out, n);
      // Climbs past each parent whose last child is done, closing it on the way, but never closes
      // root or moves on to root's siblings.
      while (n != root && !n->next_sibling) {
        n = n->parent;
        if (n != root) Close(out, n);
      }
      if (n == root) break;
      n = n->next_sibling;
    }
  }
  if (self) Close(out, root);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s, Escaping where) {
  const bool attr = where == Escaping::Attribute;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        if (attr)
          out += "&quot;";
        else
          out += c;
        break;
      case '<':
        if (!attr)
          out += "&lt;";
        else
          out += c;
        break;
      case '>':
        if (!attr)
          out += "&gt;";
        else
          out += c;
        break;
      // A literal carriage return would be turned into a line feed by the parser, so it is written
      // as a reference.
      case '\r':
        out += "&#13;";
        break;
      // U+00A0 is the bytes C2 A0 in UTF-8. Both are consumed together; C2 before another byte, or
      // at the end of s, is copied as it is.
      case '\xC2':
        if (i + 1 < s.size() && s[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out += c;
        }
        break;
      default:
        out += c;
    }
  }
}

std::string OuterHTML(const Node* n) {
  std::string out;
  Write(out, n, n && n->type != NodeType::Document);
  return out;
}

std::string InnerHTML(const Node* n) {
  std::string out;
  Write(out, n, false);
  return out;
}

std::string Render(const Document& doc) {
  return InnerHTML(doc.Root());
}

}  // namespace quarn::lib::html
