#include "lib/html/parse.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/html/node_memory.h"
#include "lib/html/prepass.h"

namespace quarn::lib::html {
namespace {

Namespace ToNamespace(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::SVG;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::MathML;
    default:
      return Namespace::HTML;
  }
}

// The names of gumbo's known tags, measured once.
struct KnownTagNames {
  std::string_view names[GUMBO_TAG_UNKNOWN];
  KnownTagNames() {
    for (int t = 0; t < GUMBO_TAG_UNKNOWN; ++t)
      if (const char* name = gumbo_normalized_tagname(GumboTag(t))) names[t] = name;
  }
};

// The element's name: a view of a static name, or of scratch for an
// unknown tag's lower-cased name.
std::string_view TagName(const GumboElement& el, std::string& scratch) {
  static const KnownTagNames known;
  // Only SVG names and unknown tags are read from the source text.
  if (el.tag < GUMBO_TAG_UNKNOWN && el.tag_namespace != GUMBO_NAMESPACE_SVG)
    return known.names[el.tag];
  GumboStringPiece piece = el.original_tag;
  if (piece.data && piece.length) gumbo_tag_from_original_text(&piece);
  if (el.tag < GUMBO_TAG_UNKNOWN) {
    if (piece.data && piece.length) {
      if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
    }
    return known.names[el.tag];
  }
  if (!piece.data || piece.length == 0) return "";
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
  }
  scratch.assign(piece.data, piece.length);
  for (char& c : scratch)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return scratch;
}

const char* AttrNamespace(GumboAttributeNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink";
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml";
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return "xmlns";
    default:
      return "";
  }
}

// What the pre-pass added to the parser's input, by offset.
struct Added {
  const char* base;
  const internal::PrepassOutput* pass;

  static bool Has(const std::vector<size_t>& offsets, const char* base, const char* at) {
    if (!at || at < base) return false;
    return std::binary_search(offsets.begin(), offsets.end(), size_t(at - base));
  }
  // A <noframes> that stands for a <noscript>.
  bool Noscript(const GumboElement& el) const {
    return el.tag == GUMBO_TAG_NOFRAMES && Has(pass->noscripts, base, el.original_tag.data);
  }
  // A comment put before a </form>.
  bool Flush(const GumboNode* g) const {
    return g->type == GUMBO_NODE_COMMENT && Has(pass->flushes, base, g->v.text.original_text.data);
  }
};

Node* Convert(Document& doc, const GumboNode* g, const Added& added) {
  switch (g->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return doc.CreateText(g->v.text.text);
    case GUMBO_NODE_COMMENT:
      return doc.CreateComment(g->v.text.text);
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& el = g->v.element;
      std::string scratch;
      Node* n = doc.CreateElement(TagName(el, scratch), ToNamespace(el.tag_namespace));
      if (el.attributes.length) doc.ReserveAttrs(n, el.attributes.length);
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        doc.AppendAttr(n, AttrNamespace(a->attr_namespace), a->name, a->value);
      }
      if (added.Noscript(el)) n->Rename("noscript");
      return n;
    }
    default:
      return nullptr;
  }
}

const GumboVector* ChildrenOf(const GumboNode* g) {
  if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE)
    return &g->v.element.children;
  if (g->type == GUMBO_NODE_DOCUMENT) return &g->v.document.children;
  return nullptr;
}

bool IsText(const GumboNode* g) {
  return g->type == GUMBO_NODE_TEXT || g->type == GUMBO_NODE_WHITESPACE ||
         g->type == GUMBO_NODE_CDATA;
}

// Frees the parts of a converted gumbo node that are its own: its text, its
// attributes and their strings, and (once its children are converted) its
// child list and the node itself. Freeing as we go keeps the peak near
// gumbo's own tree, and leaves the top node childless, so that gumbo's own
// destroy, which recurses and would overflow the stack on a deep tree, has
// only that node and the output record left to free. Gumbo's blocks live
// in the document's NodeMemory, whose slabs our nodes take as the
// conversion empties them.
void FreeText(NodeMemory* memory, GumboNode* g) {
  memory->Free(const_cast<char*>(g->v.text.text));
  g->v.text.text = nullptr;
}

void FreeAttributes(NodeMemory* memory, GumboElement& el) {
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    auto* a = static_cast<GumboAttribute*>(el.attributes.data[i]);
    memory->Free(const_cast<char*>(a->name));
    memory->Free(const_cast<char*>(a->value));
    memory->Free(a);
  }
  memory->Free(el.attributes.data);
  el.attributes = GumboVector{nullptr, 0, 0};
}

// Frees g with what it owns; its children must be freed already.
void FreeNode(NodeMemory* memory, GumboNode* g) {
  if (IsText(g) || g->type == GUMBO_NODE_COMMENT) {
    FreeText(memory, g);
  } else if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE) {
    FreeAttributes(memory, g->v.element);
    memory->Free(g->v.element.children.data);
  } else {
    return;  // the document node goes with the output
  }
  memory->Free(g);
}

// Moves the children of g below parent, iteratively, freeing each gumbo
// node once it is converted. The pre-pass's comments are left out. Text
// that follows text becomes part of it, as a browser's tree has it: the
// parser keeps text apart where it was foster-parented out of a table
// ("x<table>x" is one "xx" before the table) and on both sides of a
// pre-pass comment. False when ctx ended first: gumbo's tree is
// then left half freed, for the memory to give up whole.
bool ConvertChildren(Document& doc, GumboNode* g, Node* parent, const Added& added,
                     NodeMemory* memory, const Context& ctx) {
  struct Frame {
    GumboNode* node;
    const GumboVector* kids;
    unsigned next;
    Node* parent;
  };
  std::vector<Frame> stack;
  if (const GumboVector* k = ChildrenOf(g)) stack.push_back({g, k, 0, parent});
  base::ContextPoll poll(ctx);
  while (!stack.empty()) {
    if (poll.Done()) return false;
    Frame& f = stack.back();
    if (f.next >= f.kids->length) {
      GumboNode* done = f.node;
      stack.pop_back();
      if (done != g) FreeNode(memory, done);
      continue;
    }
    auto* child = static_cast<GumboNode*>(f.kids->data[f.next++]);
    if (added.Flush(child)) {
      FreeNode(memory, child);
      continue;
    }
    if (IsText(child) && f.parent->last_child && f.parent->last_child->IsText()) {
      f.parent->last_child->data += child->v.text.text;
      FreeNode(memory, child);
      continue;
    }
    Node* n = Convert(doc, child, added);
    if (!n) {
      FreeNode(memory, child);
      continue;
    }
    internal::AppendMade(f.parent, n);
    const GumboVector* k = ChildrenOf(child);
    if (k && k->length) {
      FreeAttributes(memory, child->v.element);
      stack.push_back({child, k, 0, n});
    } else {
      FreeNode(memory, child);
    }
  }
  if (auto* kids = const_cast<GumboVector*>(ChildrenOf(g))) kids->length = 0;
  return true;
}

std::string_view StripBOM(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

// One run of gumbo over a memory. Gumbo's parse has no way to stop, so a
// run with a context looks at it every so many allocations and, once it
// ended, jumps out of the parse from inside the allocator. That is sound:
// gumbo is C, so no frame between the jump and its target has anything to
// unwind; it keeps all its state in those frames and in blocks of the
// memory, and no global state; and the memory, left whole at the jump,
// then gives up every block gumbo held (NodeMemory::Abandon).
struct GumboRun {
  NodeMemory* memory;
  const Context* ctx = nullptr;  // null: never stopped
  unsigned allocations = 0;
  std::jmp_buf stop{};
};

// Out of line, so that the allocation itself stays short.
[[gnu::noinline, gnu::cold]] void StopIfDone(GumboRun* run) {
  if (run->ctx->Done()) std::longjmp(run->stop, 1);
}

void* Allocate(void* userdata, size_t size) {
  auto* run = static_cast<GumboRun*>(userdata);
  // Every 1024 allocations, the first included: on a large page gumbo
  // allocates for nearly every tag, so the context is seen each few
  // thousand tags. Nothing here or in StopIfDone needs destroying when it
  // jumps.
  if (run->ctx && (run->allocations++ & 1023) == 0) StopIfDone(run);
  return run->memory->Allocate(size);
}

void Deallocate(void* userdata, void* ptr) {
  static_cast<GumboRun*>(userdata)->memory->Free(ptr);
}

GumboOptions Options(GumboRun* run) {
  GumboOptions o = kGumboDefaultOptions;
  o.allocator = Allocate;
  o.deallocator = Deallocate;
  o.userdata = run;
  o.max_errors = 0;
  return o;
}

// Gumbo's output, or null when the run's context ended first (its blocks
// are then still in the memory, for Abandon). Only trivial objects live in
// this frame, so the jump back into it is defined.
GumboOutput* RunGumbo(const GumboOptions& o, std::string_view input, GumboRun& run) {
  if (setjmp(run.stop) != 0) return nullptr;
  return gumbo_parse_with_options(&o, input.data(), input.size());
}

}  // namespace

std::unique_ptr<Document> Parse(std::string_view html, const ParseOptions& opts) {
  std::shared_ptr<NodeMemory> memory = opts.memory ? opts.memory : NewNodeMemory();
  auto doc = std::make_unique<Document>(memory);
  std::string_view page = StripBOM(html);
  // A page of nothing but NUL bytes (what a body of zeros, such as a
  // compression bomb's, decodes to) builds the tree of an empty page: the
  // parser ignores NUL in the body, and the first one opens html, head and
  // body as the end of the input does. Told in one pass, not a token each.
  if (page.find_first_not_of('\0') == std::string_view::npos) page = {};
  internal::PrepassOutput pass = internal::Prepass(page, {.max_depth = opts.max_depth,
                                                          .max_attributes = opts.max_attributes,
                                                          .max_formatting = opts.max_formatting,
                                                          .ctx = &opts.ctx,
                                                          .borrow_unchanged = true});
  // A cancelled pass parses nothing: the caller sees the context end.
  if (pass.cancelled) return doc;
  // Most pages come out of the pass unchanged and are parsed where they are.
  std::string_view input = pass.borrowed ? page : std::string_view(pass.html);
  Added added{input.data(), &pass};
  GumboRun run{.memory = memory.get(), .ctx = &opts.ctx};
  GumboOptions o = Options(&run);
  GumboOutput* out = RunGumbo(o, input, run);
  if (!out) {
    memory->Abandon();  // stopped midway
    return doc;
  }
  const GumboDocument& gd = out->document->v.document;
  // The conversion frees gumbo's nodes in the order they were made, and our
  // nodes take the slabs they leave.
  memory->BeginConversion();
  if (gd.has_doctype) {
    Node* dt = doc->CreateNode(NodeType::Doctype, gd.name ? gd.name : "");
    if (gd.public_identifier && *gd.public_identifier)
      doc->AppendAttr(dt, "", "public", gd.public_identifier);
    if (gd.system_identifier && *gd.system_identifier)
      doc->AppendAttr(dt, "", "system", gd.system_identifier);
    doc->Root()->AppendChild(dt);
  }
  if (!ConvertChildren(*doc, out->document, doc->Root(), added, memory.get(), opts.ctx)) {
    memory->Abandon();  // what is left of gumbo's tree, at once
    return doc;
  }
  gumbo_destroy_output(&o, out);  // only the childless top node is left
  memory->EndConversion();
  if (!opts.memory) memory->Trim();
  return doc;
}

std::vector<Node*> ParseFragment(std::string_view html, Node* context, Document& owner) {
  GumboTag tag = GUMBO_TAG_BODY;
  GumboNamespaceEnum ns = GUMBO_NAMESPACE_HTML;
  if (context && context->IsElement()) {
    tag = gumbo_tagn_enum(context->data.c_str(), unsigned(context->data.size()));
    if (context->ns == Namespace::SVG) ns = GUMBO_NAMESPACE_SVG;
    if (context->ns == Namespace::MathML) ns = GUMBO_NAMESPACE_MATHML;
    if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_LAST) {
      tag = GUMBO_TAG_DIV;
      if (ns == GUMBO_NAMESPACE_HTML) ns = GUMBO_NAMESPACE_HTML;
    }
  }
  ParseOptions defaults;
  internal::PrepassOutput pass =
      internal::Prepass(html, {.max_depth = defaults.max_depth,
                               .max_attributes = defaults.max_attributes,
                               .max_formatting = defaults.max_formatting});
  const std::string& input = pass.html;
  Added added{input.data(), &pass};
  // Gumbo's blocks go where the owner's nodes go, or to a memory of their own.
  std::shared_ptr<NodeMemory> memory = owner.Memory() ? owner.Memory() : NewNodeMemory();
  GumboRun run{.memory = memory.get()};
  GumboOptions o = Options(&run);
  o.fragment_context = tag;
  o.fragment_namespace = ns;
  GumboOutput* out = gumbo_parse_with_options(&o, input.data(), input.size());
  std::vector<Node*> nodes;
  if (!out) return nodes;
  if (!out->root) {
    gumbo_destroy_output(&o, out);
    return nodes;
  }
  memory->BeginConversion();
  Node* holder = owner.CreateElement("html");
  (void)ConvertChildren(owner, out->root, holder, added, memory.get(),
                        Context{});  // never stops: no context
  gumbo_destroy_output(&o, out);
  memory->EndConversion();
  nodes = holder->ChildNodes();
  for (Node* n : nodes) n->Detach();
  return nodes;
}

}  // namespace quarn::lib::html
