// quarn-explain: a developer's view of one page's extraction. Reads an
// HTML file, extracts it as quarn does and prints the strategy that gave
// the result (and why the one before gave way), then each removal and
// deliberate keep in order: its reason, the rule row that matched when a
// table of rows decided it, the element and the start of its text.
//
//   quarn-explain [--without NAME[,NAME...]] FILE [URL [MODE]]
//   quarn-explain --rules
//
// --without leaves those rules of the registry out; --rules lists every
// rule: its name, phase and what it does.
//
// Not part of the product: scripts/extract-explain runs it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/mode.h"
#include "extract/rule_rows.h"
#include "extract/rules.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace {

namespace html = quarn::lib::html;

struct event {
  std::string reason, rule, element, text;
};

// Tag, classes and id of n as a selector would name it.
std::string elementName(const html::Node* n) {
  std::string out = n->Tag();
  for (const std::string& c : quarn::lib::base::Fields(n->AttrOr("class"))) out += "." + c;
  if (const std::string* id = n->Attr("id"); id && !id->empty()) out += "#" + *id;
  return out;
}

// The first words of n's text, on one line, at most about 80 bytes.
std::string shortText(const html::Node* n) {
  std::string t = quarn::lib::base::Join(quarn::lib::base::Fields(n->Text()), " ");
  if (t.size() > 80) {
    size_t cut = 77;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t = t.substr(0, cut) + "...";
  }
  return t;
}

}  // namespace

int listRules() {
  for (const quarn::extract::RuleRow& r : quarn::extract::ExtractorRules())
    std::printf("%-26s %-9s %.*s\n", std::string(r.name).c_str(), std::string(r.phase).c_str(),
                static_cast<int>(r.summary.size()), r.summary.data());
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--rules") return listRules();
  quarn::extract::RulesOff off;
  if (args.size() >= 2 && args[0] == "--without") {
    auto named = quarn::extract::RulesOff::Parse(args[1]);
    if (!named) {
      std::fprintf(stderr, "quarn-explain: %s\n", named.error().Message().c_str());
      return 2;
    }
    off = *named;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 3 || args[0].starts_with("--")) {
    std::fprintf(stderr,
                 "usage: quarn-explain [--without NAME[,NAME...]] FILE [URL [clean|complete]]\n"
                 "       quarn-explain --rules\n");
    return 2;
  }
  std::ifstream in(args[0], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quarn-explain: cannot read %s\n", args[0].c_str());
    return 1;
  }
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string url = args.size() > 1 ? args[1] : "https://example.com/page/";
  auto mode = quarn::extract::ParseMode(args.size() > 2 ? args[2] : "");
  if (!mode) {
    std::fprintf(stderr, "quarn-explain: %s\n", mode.error().Message().c_str());
    return 2;
  }
  std::vector<event> events;
  std::string strategy, why;
  quarn::extract::Extractor ex(
      *mode,
      [&](const quarn::extract::TraceReason& r, const html::Selection& s) {
        if (r.name.starts_with("strategy:")) {
          strategy = r.name.substr(9);
          why = r.rule;
          return;
        }
        for (const html::Node* n : s.Nodes())
          events.push_back({r.name, r.rule, elementName(n), shortText(n)});
      },
      off);
  auto res = ex.Extract(quarn::Background(), url, page);
  if (!res) {
    std::fprintf(stderr, "quarn-explain: %s\n", res.error().Message().c_str());
    return 1;
  }
  if (!off.empty()) {
    std::string names;
    for (std::string_view n : off.Names()) names += (names.empty() ? "" : ",") + std::string(n);
    std::printf("without: %s\n", names.c_str());
  }
  std::printf("strategy: %s\n", strategy.empty() ? "?" : strategy.c_str());
  if (!why.empty()) std::printf("gave way: %s\n", why.c_str());
  std::printf("title: %s\n", res->title.c_str());
  std::printf("markdown: %zu bytes\n", res->markdown.size());
  std::printf("%zu events (reason, rule row, element: text):\n", events.size());
  for (const event& e : events)
    std::printf("  %-20s %-32s %s: %s\n", e.reason.c_str(), e.rule.empty() ? "-" : e.rule.c_str(),
                e.element.c_str(), e.text.c_str());
  return 0;
}
