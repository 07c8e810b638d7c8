// The page's title as the semantic strategy reads it: the <title> and
// og:title it weighs blocks against, the title line it puts back on a root
// that lost it, and the clean form of the title it reports.
#include "extract/semantic/semantic_title.h"

#include <string>
#include <string_view>

#include "extract/semantic/limits.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_words.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;
using namespace semantic_detail;

namespace {

const lib::re::Regexp& titleSeparator() {
  static const auto re = lib::re::MustCompile("\\s+[|\\-\u2013\u2014\u00bb/>]\\s+");
  return re;
}

}  // namespace

PageTitles pageTitleOf(const html::Document& doc, const Context& ctx) {
  PageTitles out;
  if (Node* t = html::FindFirst(doc.Root(), QUARN_SEL("title"), ctx))
    out.title = normalizeText(t->Text());
  if (Node* m = html::FindFirst(doc.Root(), QUARN_SEL("meta[property='og:title']"), ctx))
    if (const std::string* c = m->Attr("content")) out.og_title = normalizeText(*c);
  return out;
}

bool holdsTitle(const Node* e, const std::string& title, const std::string& ogTitle) {
  if (!e || (title.empty() && ogTitle.empty())) return false;
  size_t n = spaceWords(title);
  StatsTable m;
  tallyTree(e, m);
  for (const Node* d = e; d; d = d->NextInTree(e)) {
    if (!d->IsElement()) continue;
    // The text holds at least as many normalised words as counted words, so
    // an element above the limit cannot match (its descendants still can).
    const Stats* s = m.find(d);
    if (s && s->words > kPageTitle.block_words) continue;
    std::string t = normalizeText(d->Text());
    size_t k = spaceWords(t);
    if (k < static_cast<size_t>(kPageTitle.block_least_words) ||
        k > static_cast<size_t>(kPageTitle.block_words))
      continue;
    if (!ogTitle.empty() && t == ogTitle) return true;
    if (!title.empty() && title.starts_with(t) && k >= kPageTitle.title_share * n) return true;
  }
  return false;
}

bool pageTitleMatches(const html::Document& doc, std::string_view t) {
  std::string n = normalizeText(t);
  if (Node* m = html::FindFirst(doc.Root(), QUARN_SEL("meta[property='og:title']")))
    if (const std::string* c = m->Attr("content"); c && normalizeText(*c) == n) return true;
  Node* te = html::FindFirst(doc.Root(), QUARN_SEL("title"));
  std::string title = te ? normalizeText(te->Text()) : "";
  return !title.empty() && title.starts_with(n);
}

// Whether root, pruned, holds the page's title and hardly a line besides:
// fewer than kRootTextWords words outside its headings, and its headings
// (if any) are the title.
bool onlyThePageTitle(const html::Document& doc, const Node* root) {
  int words = 0;
  std::string headings;
  for (const Node* d = root->NextInTree(root); d;) {
    if (d->IsElement() && html::Is(d, QUARN_SEL("h1, h2, h3, h4, h5, h6"))) {
      headings += " " + d->Text();
      d = d->NextSkippingChildren(root);
      continue;
    }
    // Words only add up: once there are enough, the rest is not read.
    if (d->IsText() && (words += wordsIn(d->data)) >= kRootTextWords) return false;
    d = d->NextInTree(root);
  }
  std::string h = collapseSpace(headings);
  return h.empty() || pageTitleMatches(doc, h);
}

void rescueTitle(html::Document& doc, Node* root, const Context& ctx) {
  if (html::Has(root, QUARN_SEL("h1"))) return;
  auto h1s = html::Find(doc.Root(), QUARN_SEL("h1"), ctx);
  if (h1s.size() != 1) return;
  std::string t = collapseSpace(h1s[0]->Text());
  if (t.empty() || spaceWords(t) > static_cast<size_t>(kPageTitle.h1_words) ||
      !pageTitleMatches(doc, t))
    return;
  Node* h = doc.CreateElement("h1");
  h->AppendChild(doc.CreateText(t));
  root->PrependChild(h);
}

std::string cleanTitle(const html::Document& doc, std::string_view pageTitle, const Context& ctx) {
  std::string t = collapseSpace(pageTitle);
  std::string nt = normalizeText(t);
  for (Node* h1 : html::Find(doc.Root(), QUARN_SEL("h1"), ctx)) {
    std::string h = collapseSpace(h1->Text());
    std::string nh = normalizeText(h);
    if (!nh.empty() && spaceWords(nh) <= static_cast<size_t>(kPageTitle.h1_words) &&
        nt.starts_with(nh))
      return h;
  }
  auto matches = titleSeparator().FindAllStringIndex(t, -1);
  if (!matches.empty()) {
    std::string head(base::TrimSpace(std::string_view(t).substr(0, matches.back()[0])));
    if (wordsIn(head) >= kPageTitle.head_words) return head;
    std::string tail(base::TrimSpace(std::string_view(t).substr(matches.front()[1])));
    if (wordsIn(tail) >= kPageTitle.tail_words) return tail;
  }
  return t;
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::only_page_title, QUARN_RULE_NAMES(onlyThePageTitle), ""},
    {ruleId::rescue_title, QUARN_RULE_NAMES(rescueTitle), QUARN_RULE_NAMES(kPageTitle.h1_words)},
    {ruleId::prose_descent, QUARN_RULE_NAMES(holdsTitle),
     QUARN_RULE_NAMES(kPageTitle.block_words, kPageTitle.block_least_words,
                      kPageTitle.title_share)},
};

std::span<const RuleSite> titleRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract
