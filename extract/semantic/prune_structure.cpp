// Structural passes: embeds and scripts, forms, buttons, spacers and
// asides, told by the page's markup alone.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/semantic/limits.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_removal.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"
#include "lib/url/url.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
namespace html = lib::html;

// "description-drawer": on a product page, a drawer that opens beside the
// page (a dialog that does not call itself modal) headed as the product's
// description ("Description", "Product details") holds the product's own
// text, which the page shows on a click of the button of that name; a
// dialog goes as a landmark. The first heading inside names the drawer:
// a size guide, a delivery note or a stock alert is headed for what it is.
bool pruner::descriptionDrawer(const Node* e) {
  if (!e->Is("dialog") && e->AttrOr("role") != "dialog") return false;
  if (e->AttrOr("aria-modal") == "true" || html::Has(e, QUARN_SEL("form, h1"))) return false;
  const Node* h = html::FindFirst(e, headings());
  if (h == nullptr) return false;
  const std::string text = h->Text();
  return descriptionHeading().MatchString(base::TrimSpace(text));
}

// The drawer kept reads as a block of the page: it and the asides it is
// set in are plain blocks, so that no later pass takes it for a dialog or
// a side box.
void pruner::keepDrawer(Node* e) const {
  report(reason::description_drawer_keep, e);
  if (e->Is("dialog")) e->Rename("div");
  e->RemoveAttr("role");
  e->RemoveAttr("aria-modal");
  for (Node* a : html::Find(e, QUARN_SEL("aside, [role=complementary]"))) {
    if (a->Is("aside")) a->Rename("div");
    a->RemoveAttr("role");
  }
}

void pruner::dropEmbeds() {
  for (
      Node* e : find(QUARN_SEL(
          R"(img[alt^='{\\displaystyle'], .mwe-math-fallback-image-inline, .mwe-math-fallback-image-display)")))
    drop(reason::math_fallback, e);
  for (Node* e : find(QUARN_SEL("iframe[src]"))) {
    if (!e->parent) continue;
    if (auto a = videoLink(e)) {
      std::string markup = "<p><a href=\"";
      html::AppendEscaped(markup, *a, html::Escaping::Attribute);
      markup += "\">";
      html::AppendEscaped(markup, *a, html::Escaping::Text);
      markup += "</a></p>";
      html::ReplaceWithHTML(e, markup);
    }
  }
  for (Node* e : find(QUARN_SEL("script, style, template, noscript, link, meta, iframe, object, "
                                "embed, canvas, svg, video, audio, map, input, select, "
                                "textarea, progress, meter")))
    drop(reason::non_content, e);
  for (Node* e : find(QUARN_SEL(
           "nav, footer, dialog, [role=navigation], [role=banner], [role=contentinfo], "
           "[role=search], [role=dialog], [role=alertdialog], [role=alert], [role=status], "
           "[role=menu], [role=menubar], [aria-modal=true]"))) {
    if (product && descriptionDrawer(e)) {
      keepDrawer(e);
      continue;
    }
    drop(reason::landmark, e);
  }
  dropItemMenus();
  // A header straight under the body is the site's banner (a masthead, not
  // a story's header): when the body is the root (a landing page of
  // sections), it goes unless it holds the page's h1.
  if (root->Is("body"))
    for (Node* c = root->FirstElementChild(); c;) {
      Node* next = c->NextElementSibling();  // read before c goes
      if (c->Is("header") && !html::Has(c, QUARN_SEL("h1"))) drop(reason::landmark, c);
      c = next;
    }
}

// A menu whose role the page's scripts set (a dropdown of languages or
// sort orders, a custom element opened on a click) still shows it in its
// items: a block of kFewestMenuLinks or more children, half of its element
// children or more, with a menu item's role. It is controls, however many
// words its entries hold: such a list can outweigh the listing it filters
// and pass for the bulk of the page.
void pruner::dropItemMenus() {
  std::unordered_map<Node*, int> items;
  std::vector<Node*> menus;  // in the page's order
  for (Node* e : find(QUARN_SEL("[role=menuitem], [role=menuitemradio], [role=menuitemcheckbox]")))
    if (e->parent && e->parent->IsElement() && items[e->parent]++ == 0) menus.push_back(e->parent);
  for (Node* menu : menus) {
    const int n = items[menu];
    if (n < kFewestMenuLinks || menu == root || !menu->parent) continue;
    int children = 0;
    for (const Node* c = menu->FirstElementChild(); c; c = c->NextElementSibling()) ++children;
    if (n >= kMenuItemShare * children) drop(reason::item_menu, menu);
  }
}

void pruner::findSignUps() {
  for (Node* f : find(QUARN_SEL("form"))) {
    if (html::Has(f, QUARN_SEL("textarea, input[type=password]"))) continue;
    for (Node* in : html::Find(f, QUARN_SEL("input"))) {
      std::string what = base::ToLower(in->AttrOr("type") + " " + in->AttrOr("name") + " " +
                                       in->AttrOr("id") + " " + in->AttrOr("placeholder"));
      if (what.starts_with("email") || base::Contains(what, "mail")) {
        signups.push_back(f);
        break;
      }
    }
  }
}

void pruner::findFillInForms() {
  if (product) return;
  for (Node* f : find(QUARN_SEL("form"))) {
    int fields = 0;
    for (Node* in : html::Find(f, QUARN_SEL("input, select, textarea"))) {
      std::string type = base::ToLower(in->AttrOr("type"));
      if (type != "hidden" && type != "submit" && type != "button" && type != "image" &&
          type != "reset")
        ++fields;
    }
    if (fields >= kFillInFields && f != root && !hasProse(f, kProseWords)) fill_ins.push_back(f);
  }
}

// A listing's filter panel is a block of tick boxes, each with a label of a
// few words (a brand, a size, a price band), and no prose: the listing's
// controls, not its entries. A card's one "Compare" box among its words
// makes no panel. Found before the fields go; the outermost block is
// taken. The boxes are summed over the root's elements in one pass, each
// element adding its tally to its parent's, children before parents.
void pruner::findFilterPanels() {
  if (product) return;  // a product page's boxes pick its options (size, colour)
  // A nested list item holds its sublist's labels: only a paragraph tells
  // prose here.
  auto paragraphOfProse = [&](const Node* e) {
    for (Node* p : html::Find(e, QUARN_SEL("p, blockquote")))
      if (count(p) - word_tallies.linkCount(p) >= kProseWords) return true;
    return false;
  };
  std::unordered_map<const Node*, int> ticks;
  for (Node* e : find(QUARN_SEL("input"))) {
    std::string type = base::ToLower(e->AttrOr("type"));
    if (type == "checkbox" || type == "radio") ticks[e] = 1;
  }
  // Fewer boxes in all than a panel holds: no panel, and no walk of the rest.
  if (ticks.size() < static_cast<size_t>(kFilterTicks)) return;
  std::vector<Node*> all = find(QUARN_SEL("*"));
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    auto at = ticks.find(*it);
    if (at != ticks.end() && (*it)->parent && *it != root) ticks[(*it)->parent] += at->second;
  }
  const Node* taken = nullptr;
  for (Node* e : all) {
    if (e == root || (taken && taken->Contains(e))) continue;
    auto at = ticks.find(e);
    if (at == ticks.end() || at->second < kFilterTicks) continue;
    if (count(e) > kFilterWordsPerTick * at->second || bulk(e) || paragraphOfProse(e)) continue;
    filter_panels.push_back(e);
    taken = e;
  }
}

// After the link blocks: the panel's labels, which are no links, count in
// the link density of the blocks around it as they did before it went. The
// panels go only beside a listing: with fewer words outside the block
// that holds them all than kFilterBesideShare of theirs, they are the
// text the page shows.
void pruner::dropFilterPanels() {
  std::vector<Node*> panels;
  long panel_words = 0;
  const Node* holder = nullptr;  // the smallest block holding every panel
  for (Node* f : filter_panels)
    if (root->Contains(f) && f != root) {
      panels.push_back(f);
      panel_words += count(f);
      if (!holder) holder = f;
      while (!holder->Contains(f)) holder = holder->parent;
    }
  if (panels.empty() || count(root) - count(holder) < kFilterBesideShare * panel_words) return;
  for (Node* f : panels) drop(reason::filter_panel, f);
}

void pruner::dropForms() {
  for (Node* f : fill_ins)
    if (root->Contains(f) && f != root) drop(reason::fill_in_form, f);
  for (Node* e : find(QUARN_SEL("[role=tablist]")))
    if (!html::Has(e, QUARN_SEL("[role=tabpanel], [aria-controls]"))) drop(reason::tablist, e);
  // A sign-up form goes with the heading and blurb around it, beside an
  // article of 150 words or more that is not it.
  for (Node* f : signups) {
    if (!root->Contains(f) || f == root) continue;
    Node* block = f;
    for (Node* up = f->parent; up && up != root; up = up->parent) {
      if (count(up) - count(f) >= kSignUpBlockWords) break;
      block = up;
    }
    if (!bulk(block) && root_words - count(block) >= kStoryWords) drop(reason::sign_up, block);
  }
  for (Node* e : find(QUARN_SEL("form")))
    if (count(e) < kProseWords) drop(reason::form, e);
}

// Whether a button is the question of a question and answer list (its
// text asks it, in three words or more), which opens the answer below.
bool pruner::asksQuestion(const Node* b) {
  std::string text = collapseSpace(b->Text());
  return text.ends_with("?") && wordsIn(text) >= kQuestionWords;
}

// Whether a button is one dot of a slide show's pager ("Go to slide 2"):
// a tab with no word of its own but its number. It shows another slide
// of the same strip; it opens no folded text, so the strip around it is
// no foldout.
bool pruner::slideDot(const Node* b) {
  if (b->AttrOr("role") != "tab" &&
      !(b->parent && b->parent->IsElement() && b->parent->AttrOr("role") == "tablist"))
    return false;
  std::string text = collapseSpace(b->Text());
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ') return false;
  return true;
}

void pruner::unwrapDisclosureButtons() {
  std::vector<Node*> buttons = find(QUARN_SEL("button"));
  // The ids of the root's elements that hold words: the panels a button
  // may open. Read only when a button names the panel it controls.
  std::unordered_set<std::string> panels;
  if (std::any_of(buttons.begin(), buttons.end(),
                  [](const Node* b) { return b->HasAttr("aria-controls"); }))
    for (Node* e : find(QUARN_SEL("[id]")))
      if (count(e) > 0) panels.insert(e->AttrOr("id"));
  for (Node* b : buttons) {
    if (!b->HasAttr("aria-controls") && !b->HasAttr("aria-expanded") && !asksQuestion(b)) {
      drop(reason::button, b);
      continue;
    }
    // "panel-elsewhere": a button whose panel the root does not hold, or
    // holds empty (filled by a script on the click: a poster's stats, a
    // menu set outside the text), opens nothing of the text; its label
    // ("Author stats", "Menu") is a control's. A longer label is a tab's
    // headline ("Work smarter with one workspace") and stays.
    if (b->HasAttr("aria-controls") && count(b) <= kControlLabelWords) {
      bool opens = false;
      for (auto& id : base::Fields(b->AttrOr("aria-controls")))
        opens = opens || panels.contains(std::string(id));
      if (!opens) {
        drop(reason::panel_elsewhere, b);
        continue;
      }
    }
    if (b->parent && b->parent != root && b->parent->IsElement() && !slideDot(b))
      foldouts.insert(b->parent);
    for (Node* d : html::Find(b, QUARN_SEL("*")))
      if (wordsIn(d->Text()) == 0 && d->parent) d->Detach();
    unwrap(b);
  }
}

void pruner::dropSpacers() {
  for (Node* e : find(QUARN_SEL("img[width], img[height]"))) {
    auto tiny = [&](std::string_view name) {
      const std::string* v = e->Attr(name);
      return v && (*v == "0" || *v == "1");
    };
    if (tiny("width") || tiny("height")) drop(reason::spacer, e);
  }
  for (Node* a : find(QUARN_SEL("a[href]"))) {
    std::string href = base::ToLower(base::TrimSpace(a->AttrOr("href")));
    if (!href.starts_with("javascript:")) continue;
    if (count(a) > kScriptLinkWords)
      unwrap(a);
    else
      drop(reason::script_link, a);
  }
}

// "link-preview": a box that previews a page of another site, as a post
// shows a link it carries (the site's name, the page's title a link
// away, the start of its description): the linked page's words, not the
// poster's. Its headline links to another host than the page's (a
// site's other host counts too: a preview of its shop or its blog), and
// its own words (beside its links) are fewer than kLinkPreviewOwnWords.
bool pruner::linkPreview(const Node* e) const {
  if (page_url.empty() || count(e) - word_tallies.linkCount(e) >= kLinkPreviewOwnWords ||
      !teaserHeadingLinked(e))
    return false;
  const Node* h = cardHeadline(e);
  const Node* a = html::FindFirst(h, QUARN_SEL("a[href]"));
  if (!a) a = html::Closest(h, QUARN_SEL("a[href]"));
  if (!a) return false;
  auto page = lib::url::Parse(page_url);
  auto link = lib::url::Parse(base::TrimSpace(a->AttrOr("href")));
  if (!page || !link || link->host.empty() || page->host.empty()) return false;
  auto site = [](std::string_view host) {
    std::string h = base::ToLower(host);
    return h.starts_with("www.") ? h.substr(4) : h;
  };
  return site(link->host) != site(page->host);
}

void pruner::dropAsides() {
  for (Node* e : find(QUARN_SEL("aside, [role=complementary]"))) {
    if (bulk(e)) continue;
    // A box set in the story that is one card for another story (its
    // headline of four words or more a link away, a thumbnail and a
    // line of blurb) goes, picture and all. A poster's or author's box
    // is headed by a name of fewer words.
    if (isTeaser(e, kAsideTeaserOwnWords) &&
        wordsIn(cardHeadline(e)->Text()) >= kAsideHeadlineWords) {
      drop(reason::aside_teaser, e);
      continue;
    }
    if (linkPreview(e)) {
      drop(reason::link_preview, e);
      continue;
    }
    if (html::Has(e, QUARN_SEL("pre, code, table, figure, img, dl"))) continue;
    if (count(e) < kFewWords || named(e)) {
      drop(reason::aside, e);
    } else if (density(e) >= kLinkHeavy && !hasProse(e, kProseWords)) {
      drop(reason::aside_links, e);
    }
  }
}

// The tallies again, once the hidden text and copies are gone; those
// counted before stand when the page has not changed since.
void pruner::recount() {
  if (word_tallies.built() && root->owner()->Changes() == tallied_at) return;
  tally();
}

void pruner::tally() {
  word_tallies = wordCache(root, *ctx);
  tallied_at = root->owner()->Changes();
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::find_sign_ups, QUARN_RULE_NAMES(pruner::findSignUps), ""},
    {ruleId::find_fill_in_forms, QUARN_RULE_NAMES(pruner::findFillInForms),
     QUARN_RULE_NAMES(kFillInFields, kProseWords)},
    {ruleId::find_filter_panels, QUARN_RULE_NAMES(pruner::findFilterPanels),
     QUARN_RULE_NAMES(kFilterTicks, kFilterWordsPerTick, kProseWords)},
    {ruleId::embeds, QUARN_RULE_NAMES(pruner::dropEmbeds, pruner::dropItemMenus),
     QUARN_RULE_NAMES(kFewestMenuLinks, kMenuItemShare)},
    {ruleId::forms, QUARN_RULE_NAMES(pruner::dropForms),
     QUARN_RULE_NAMES(kProseWords, kSignUpBlockWords, kStoryWords)},
    {ruleId::disclosure_buttons, QUARN_RULE_NAMES(pruner::unwrapDisclosureButtons),
     QUARN_RULE_NAMES(kControlLabelWords, kQuestionWords)},
    {ruleId::spacers, QUARN_RULE_NAMES(pruner::dropSpacers), QUARN_RULE_NAMES(kScriptLinkWords)},
    {ruleId::recount, QUARN_RULE_NAMES(pruner::recount), ""},
    {ruleId::asides, QUARN_RULE_NAMES(pruner::dropAsides),
     QUARN_RULE_NAMES(kAsideTeaserOwnWords, kAsideHeadlineWords, kFewWords, kLinkHeavy,
                      kProseWords)},
    {ruleId::filter_panels, QUARN_RULE_NAMES(pruner::dropFilterPanels),
     QUARN_RULE_NAMES(kFilterBesideShare)},
};

std::span<const RuleSite> structureRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
