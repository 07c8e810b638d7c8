#include "extract/item_series.h"

#include <algorithm>
#include <map>
#include <utility>

#include "extract/post.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
using lib::html::Node;

namespace {

// An item's tag, class list and id with their digits out ("post-1101",
// "msg4175227"), the pieces of the class list sorted; empty for an
// element with neither a class nor an id, which is layout, no item.
std::string itemKind(const Node* e) {
  auto digitsOut = [](std::string_view f) {
    std::string piece;
    for (char c : f)
      if (c < '0' || c > '9') piece += c;
    return piece;
  };
  // Read in place: most elements have neither attribute.
  const std::string* cls = e->Attr("class");
  const std::string* id_attr = e->Attr("id");
  if (!cls && !id_attr) return {};
  std::vector<std::string> pieces;
  if (cls)
    for (std::string_view f : base::Fields(*cls)) pieces.push_back(digitsOut(f));
  std::sort(pieces.begin(), pieces.end());
  std::string id = id_attr ? digitsOut(base::TrimSpace(*id_attr)) : std::string();
  if (pieces.empty() && id.empty()) return {};
  return e->Tag() + " " + base::Join(pieces, " ") + " #" + id;
}

// Whether a post of a thread: no story title of its own (an h1 or h2),
// and named as a post, or showing who wrote it or when. Layout columns
// and panels of a story's page are alike too, but not all of them are
// signed.
bool postShaped(const Node* e) {
  if (lib::html::Has(e, QUARN_SEL("h1, h2"))) return false;
  std::string name = base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"));
  for (std::string_view word : semantic_detail::postNameWords())
    if (base::Contains(name, word)) return true;
  return lib::html::Has(e, semantic_detail::postSigns());
}

std::unordered_map<std::string, int> bagOf(std::string_view text, int* words) {
  std::unordered_map<std::string, int> bag;
  for (std::string_view w : base::Fields(normalizeText(text))) {
    ++bag[std::string(w)];
    ++*words;
  }
  return bag;
}

}  // namespace

SeriesWords itemSeriesIn(const Node* root) {
  const ItemSeries& rule = kItemSeries;
  SeriesWords best;
  if (!root) return best;
  // Breadth first over the root's elements down to rule.depth levels.
  std::vector<const Node*> level{root};
  for (int d = 0; d <= rule.depth && !level.empty(); ++d) {
    std::vector<const Node*> next;
    for (const Node* p : level) {
      std::map<std::string, std::vector<const Node*>> kinds;
      // Only a child with elements below has children for the next level.
      for (Node* c = p->FirstElementChild(); c; c = c->NextElementSibling()) {
        if (c->MayHaveElementsBelow()) next.push_back(c);
        if (c->Tag() == "p") continue;
        if (std::string kind = itemKind(c); !kind.empty()) kinds[kind].push_back(c);
      }
      for (auto& [kind, members] : kinds) {
        if (static_cast<int>(members.size()) < rule.items) continue;
        SeriesWords s;
        for (const Node* m : members) {
          int w = 0;
          auto bag = bagOf(m->Text(), &w);
          if (w < rule.item_words) continue;
          if (!postShaped(m)) {
            s.items.clear();
            break;
          }
          s.items.push_back({std::move(bag), w});
          s.words += w;
        }
        if (static_cast<int>(s.items.size()) >= rule.items && s.words > best.words) {
          best = std::move(s);
        }
      }
    }
    level = std::move(next);
  }
  return best;
}

bool articleIsOneItem(const SeriesWords& series, std::string_view article_markdown) {
  const ItemSeries& rule = kItemSeries;
  if (series.items.empty()) return false;
  int words = 0;
  auto article = bagOf(StripMarkdown(article_markdown), &words);
  if (words == 0) return false;
  for (size_t i = 0; i < series.items.size(); ++i) {
    const auto& item = series.items[i];
    int in = 0;
    for (const auto& [w, n] : article)
      if (auto it = item.bag.find(w); it != item.bag.end()) in += std::min(n, it->second);
    if (in < rule.article_in_item * words || item.words > rule.item_over_article * words) continue;
    // The first item holding the article is the one it is.
    return i > 0;
  }
  return false;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::article_one_item, QUARN_RULE_NAMES(articleIsOneItem), QUARN_RULE_NAMES(kItemSeries),
     "post-names, post-signs"},
};

std::span<const RuleSite> itemSeriesRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
