#include "extract/semantic/semantic_prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selector.h"

namespace quarn::extract::semantic_detail {
namespace {

namespace html = lib::html;

std::string Words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += i ? " word" : "word";
  return out;
}

Node* ById(const html::Document& doc, std::string_view id) {
  return html::FindFirst(doc.Root(), html::MustCompile("#" + std::string(id)));
}

// Records "reason tag#id" for each event it is told of.
struct Trace {
  DropTraceFunc Func() {
    return [this](const TraceReason& reason, const html::Selection& s) {
      Node* n = s.Get(0);
      std::string what = reason.name + " " + (n ? n->Tag() : "?");
      if (n && n->HasAttr("id")) what += "#" + n->AttrOr("id");
      events.push_back(what);
    };
  }
  std::string All() const { return lib::base::Join(events, "; "); }
  std::vector<std::string> events;
};

// A pass runs alone through the pass table: the skip-link pass takes the
// skip link and leaves the feedback prompt, the phrase pass the reverse.
TEST(SemanticPrune, OnePassRunsAlone) {
  std::string page = "<body><div id=root><p><a id=skip href='#main'>Skip to content</a></p><p>" +
                     Words(80) + "</p><div id=fb>Was this page helpful? Yes No</div></div></body>";
  for (auto [pass, want] :
       {std::pair<std::string_view, std::string>{"skip-links", "skip-link a#skip"},
        {"phrases", "phrase div#fb"}}) {
    auto doc = html::Parse(page);
    Trace t;
    std::string_view names[] = {pass};
    runPrunePassesNamed(ById(*doc, "root"), *doc, "https://example.com/post", "clean", names,
                        t.Func());
    EXPECT_EQ(t.events, std::vector<std::string>{want}) << pass << ": " << t.All();
  }
}

// The phrase passes read a block's text from its first text that is not
// all white space, however deep; and a block whose opening an earlier
// pass removed is read by what it opens with now (the loading label went,
// so the prompt after it opens the block). Neither "t" nor "W" opens a
// sign-in prompt.
TEST(SemanticPrune, PhrasePassesReadTheTextAsItIsNow) {
  struct Case {
    const char* what;
    std::vector<std::string_view> passes;
    std::string blocks;
    std::vector<std::string> want;
  };
  const std::string prompt = "You must log in or register to reply here.";
  const Case cases[] = {
      {"a nested opening",
       {"sign-in-prompts"},
       "<div id=p> <span> </span><em>\nYou must log in or register</em> to reply here.</div>",
       {"sign-in div#p"}},
      {"an empty block before the opening",
       {"sign-in-prompts"},
       "<div id=p><div></div>" + prompt + "</div><div id=q>Zed " + prompt + "</div>",
       {"sign-in div#p"}},
      {"the opening removed by an earlier pass",
       {"loading-labels", "sign-in-prompts"},
       "<div id=p><span id=spin>Wird geladen</span> " + prompt + "</div>",
       {"loading-label span#spin", "sign-in div#p"}},
  };
  for (const Case& c : cases) {
    auto doc =
        html::Parse("<body><div id=root><p>" + Words(80) + "</p>" + c.blocks + "</div></body>");
    Trace t;
    runPrunePassesNamed(ById(*doc, "root"), *doc, "https://example.com/post", "clean", c.passes,
                        t.Func());
    EXPECT_EQ(t.events, c.want) << c.what << ": " << t.All();
  }
}

// A removal a phrase rule decided names the row that matched.
TEST(SemanticPrune, PhraseRemovalNamesItsRow) {
  auto doc = html::Parse("<body><div id=root><p><a href='#main'>Skip to content</a></p><p>" +
                         Words(80) + "</p><div>Was this page helpful? Yes No</div>" +
                         "<p>Advertisement</p></div></body>");
  std::vector<std::string> got;
  DropTraceFunc trace = [&](const TraceReason& r, const html::Selection&) {
    if (!r.rule.empty()) got.push_back(r.name + " " + r.rule);
  };
  pruneChrome(ById(*doc, "root"), *doc, "https://example.com/post", "clean", trace);
  std::vector<std::string> want = {"skip-link skip-link/skip", "phrase feedback/was-this-helpful",
                                   "ad-label ad-label/advertisement"};
  EXPECT_EQ(got, want) << lib::base::Join(got, "; ");
}

// The lead the badge pass reads before the text is built is the first
// byte of the normalised short text, however the text is split over
// nodes; past ASCII, or beyond shortText's reach, it is left unknown.
TEST(SemanticPrune, AsciiLeadOpensTheNormalisedText) {
  const std::string many = [] {
    std::string s;
    for (int i = 0; i < kShortTextNodes; ++i) s += "<i></i>";
    return s;
  }();
  const std::pair<std::string, int> cases[] = {
      {"Moderator", 'm'},
      {"<b><i></i></b>\n  <span>Original</span> Poster", 'o'},
      {"<span></span>-- #<em>42</em>", '4'},
      {"(<b>é</b>tudiant)", -1},
      {" \u00abOnline\u00bb", -1},
      {"<!-- Zed -->...", -1},
      {"", -1},
      {many + "Guest", -1},
  };
  for (const auto& [inner, want] : cases) {
    auto doc = html::Parse("<body><div id=e>" + inner + "</div></body>");
    const Node* e = ById(*doc, "e");
    EXPECT_EQ(asciiLead(e), want) << inner;
    const std::optional<std::string> shown = shortText(e);
    if (want >= 0 && shown) {
      const std::string text = normalizeText(*shown);
      ASSERT_FALSE(text.empty()) << inner;
      EXPECT_EQ(text[0], want) << inner;
    }
  }
}

// A pass that asks its rules' opening by a table of bytes refuses a
// text exactly when mayOpenText would, for each rule and for several.
TEST(SemanticPrune, OpeningBytesAnswerAsTheTextWould) {
  const phraseRule* rules[] = {&aboutAuthorLabel(), &bareAuthorLabel(), &posterField()};
  const std::string_view texts[] = {
      "About the author", "Written by Ann", "  Joined: 2010", "\n",  "x",         "\xc3\x89lan",
      "Posts: 12",        "-- Author",      "Location: Oslo", "Zed", "7 comments"};
  const auto all = openingBytes({rules[0], rules[1], rules[2]});
  for (std::string_view t : texts) {
    const auto b = static_cast<unsigned char>(t[0]);
    bool any = false;
    for (const phraseRule* r : rules) {
      EXPECT_EQ(openingBytes({r})[b], mayOpenText(t, *r)) << t;
      any = any || mayOpenText(t, *r);
    }
    EXPECT_EQ(all[b], any) << t;
  }
}

// Badges repeated once a post go however their text opens (an element
// first, white space and punctuation ahead); each short text is judged
// once, so a repeat is dropped as the first was, and a text that is no
// badge, repeated as often, stays.
TEST(SemanticPrune, RepeatedBadgesWhateverTheirOpening) {
  std::string posts;
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    posts += "<div><span id=r" + n + "><b>Moderator</b></span><span id=s" + n +
             ">\n (<i>Offline</i>)</span><span>Bob Value</span><p>" + Words(30) + "</p></div>";
  }
  auto doc = html::Parse("<body><div id=root>" + posts + "</div></body>");
  Trace t;
  std::string_view names[] = {"post-badges"};
  runPrunePassesNamed(ById(*doc, "root"), *doc, "https://example.com/thread", "clean", names,
                      t.Func());
  std::vector<std::string> got = t.events;
  std::sort(got.begin(), got.end());
  const std::vector<std::string> want = {"post-badge span#r0", "post-badge span#r1",
                                         "post-badge span#r2", "post-badge span#s0",
                                         "post-badge span#s1", "post-badge span#s2"};
  EXPECT_EQ(got, want) << t.All();
}

// A listing's panel of tick boxes goes as a whole (its outermost block);
// beside a paragraph of prose only the boxes' list goes; too few boxes,
// longer labels and a product page's option pickers stay.
// A block is comment-named by its class and id together: an empty class
// beside a comment id still names it, and a name set after the page's
// census was taken is read too (the pass skips its walk only on a page
// whose elements never had a class or an id).
TEST(SemanticPrune, CommentNamesWhateverTheOtherAttribute) {
  struct Case {
    std::string_view block;
    bool named_later;  // id "comments" set once the census is taken
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"<div class='' id=comments>", false, {"comments div#comments"}},
      {"<div id=comments>", false, {"comments div#comments"}},
      {"<div class='post-comments'>", false, {"comments div"}},
      {"<div>", true, {"comments div#comments"}},
      {"<div>", false, {}},
  };
  for (const Case& c : cases) {
    std::string page = "<body><div><p>" + Words(200) + "</p>" + std::string(c.block) + Words(20) +
                       "</div></div></body>";
    auto doc = html::Parse(page);
    Node* root = html::FindFirst(doc->Root(), html::MustCompile("body > div"));
    if (c.named_later) {
      (void)doc->TakeCensus();  // taken before the name is set, as by a pass before
      root->LastElementChild()->SetAttr("id", "comments");
    }
    Trace t;
    std::string_view names[] = {"comments"};
    runPrunePassesNamed(root, *doc, "https://example.com/post", "clean", names, t.Func());
    EXPECT_EQ(t.events, c.want) << c.block << (c.named_later ? " named later" : "") << ": "
                                << t.All();
  }
}

TEST(SemanticPrune, FilterPanelOfTickBoxes) {
  auto boxes = [](int n, std::string_view label) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += "<li><label><input type=checkbox> " + std::string(label) + "</label></li>";
    return out;
  };
  std::string grid = "<ul id=grid><li>" + Words(60) + "</li><li>" + Words(60) + "</li></ul>";
  struct row {
    std::string name, head, panel;
    std::vector<std::string> want;
  };
  for (const row& c : std::vector<row>{
           {"panel",
            "",
            "<div id=panel><ul id=brands>" + boxes(6, "Brand (4)") + "</ul><ul id=sizes>" +
                boxes(4, "Size") + "</ul></div>",
            {"filter-panel div#panel"}},
           {"seven boxes", "", "<div id=panel><ul>" + boxes(7, "Brand (4)") + "</ul></div>", {}},
           {"long labels",
            "",
            "<div id=panel><ul>" + boxes(8, "one two three four five") + "</ul></div>",
            {}},
           {"beside prose",
            "",
            "<div id=panel><p>" + Words(20) + "</p><ul>" + boxes(10, "Brand") + "</ul></div>",
            {"filter-panel ul"}},
           {"product page",
            "<meta property='og:type' content='product'>",
            "<div id=panel><ul>" + boxes(10, "Size") + "</ul></div>",
            {}},
       }) {
    auto doc = html::Parse("<html><head>" + c.head + "</head><body><div id=root>" + c.panel + grid +
                           "</div></body></html>");
    Trace t;
    std::string_view names[] = {"find-filter-panels", "filter-panels"};
    runPrunePassesNamed(ById(*doc, "root"), *doc, "https://example.com/shop", "clean", names,
                        t.Func());
    EXPECT_EQ(t.events, c.want) << c.name << ": " << t.All();
  }
}

// The removals the story passes make on a page whose root is #root, and
// the whole trace for a failure's message.
std::pair<std::vector<std::string>, std::string> storyPassEvents(const std::string& page) {
  auto doc = html::Parse("<html><body>" + page + "</body></html>");
  Trace t;
  std::string_view names[] = {"find-paged-grids", "story-tail"};
  runPrunePassesNamed(ById(*doc, "root"), *doc, "https://example.com/post", "clean", names,
                      t.Func());
  return {t.events, t.All()};
}

// What follows the story's container in a landmark root goes; a
// paragraph after the container, a run of posts shaped alike, a container
// of too few paragraphs, a list holding the prose, a page laid out
// without sectioning elements and a grid the pagination follows keep it.
TEST(SemanticPrune, StoryTailAfterTheContainer) {
  auto paras = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<p>" + Words(30) + "</p>";
    return out;
  };
  std::string faq = "<section id=tail><h2>Questions</h2><div>" + Words(40) + "</div></section>";
  struct row {
    std::string name, page;
    std::vector<std::string> want;
  };
  for (const row& c : std::vector<row>{
           {"tail",
            "<main id=root><div class=body>" + paras(5) + "</div>" + faq + "</main>",
            {"story-tail section#tail"}},
           {"paragraph after",
            "<main id=root><div class=body>" + paras(5) + "</div><p>" + Words(25) + "</p>" + faq +
                "</main>",
            {}},
           {"posts alike",
            "<main id=root><div class=post>" + paras(5) + "</div><div class=post>" + paras(1) +
                "</div>" + faq + "</main>",
            {}},
           {"few paragraphs",
            "<main id=root><div class=body>" + paras(3) + "<div>" + Words(60) + "</div></div>" +
                faq + "</main>",
            {}},
           {"list",
            "<main id=root><ul><li>" + Words(60) + "</li><li>" + Words(60) + "</li><li>" +
                Words(60) + "</li></ul>" + faq + "</main>",
            {}},
           {"classic layout",
            "<div id=root><div class=body>" + paras(5) + "</div><div id=tail>" + Words(40) +
                "</div></div>",
            {}},
           {"paged grid",
            "<main id=root><div class=body>" + paras(5) + "</div><div id=grid>" + paras(1) +
                "</div><nav class=pagination><a href='?page=2'>2</a><a href='?page=3'>3</a>"
                "<a href='?page=2'>Next</a></nav></main>",
            {}},
       }) {
    auto [events, all] = storyPassEvents(c.page);
    EXPECT_EQ(events, c.want) << c.name << ": " << all;
  }
}

// What stands before the story's container in a landmark root goes but
// its title heading and its pictures; a paragraph or a block of prose
// before the container (the story begins there) and a grid the
// pagination follows keep it.
TEST(SemanticPrune, StoryLeadBeforeTheContainer) {
  std::string body = "<div class=body>";
  for (int i = 0; i < 5; ++i) body += "<p>" + Words(30) + "</p>";
  body += "</div>";
  std::string head =
      "<header id=head><h1>The title</h1><div id=meta>May 3 share print</div>"
      "<figure><img src=a.jpg></figure></header><div id=crumbs>Home Guides</div>";
  struct row {
    std::string name, page;
    std::vector<std::string> want;
  };
  for (const row& c : std::vector<row>{
           {"lead",
            "<main id=root>" + head + body + "</main>",
            {"story-lead div#meta", "story-lead div#crumbs"}},
           // A paragraph before the container stays with what follows it;
           // of the lines above it only the short ones go.
           {"opening paragraph",
            "<main id=root>" + head + "<p>" + Words(10) + "</p>" + body + "</main>",
            {"story-lead div#meta", "story-lead div#crumbs"}},
           {"prose block",
            "<main id=root>" + head + "<div>" + Words(25) + "</div>" + body + "</main>",
            {"story-lead div#meta", "story-lead div#crumbs"}},
           {"longer line over an opening paragraph",
            "<main id=root><header><h1>The title</h1><div id=note>" + Words(15) +
                "</div></header><p>" + Words(10) + "</p>" + body + "</main>",
            {}},
           {"classic layout",
            "<div id=root><div id=head><h1>The title</h1><div id=meta>May 3 share "
            "print</div></div>" +
                body + "</div>",
            {}},
           {"paged grid",
            "<main id=root>" + head + "<div id=grid><div>" + Words(10) +
                "</div></div><nav class=pagination><a href='?page=2'>2</a><a href='?page=3'>3</a>"
                "<a href='?page=2'>Next</a></nav>" +
                body + "</main>",
            {}},
       }) {
    auto [events, all] = storyPassEvents(c.page);
    EXPECT_EQ(events, c.want) << c.name << ": " << all;
  }
}

}  // namespace
}  // namespace quarn::extract::semantic_detail
