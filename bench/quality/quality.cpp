// Extraction quality over a set of real pages: what a user of
// `quarn extract` gets (extract::Extractor::Extract, and PostProcess with
// the strip flag for --trim), in both modes, against each page's reference
// text, with our readability alone beside it.
//
// Five kinds of set are read, each scored the way it is scored in public:
// - the test pages (<page>/source.html against <page>/expected.html): token
//   4-gram shingles, precision, recall and F1 per page, their means and
//   totals;
// - a classic news set (html/<id>.html.gz against ground-truth.json, each
//   page's "articleBody"): word tokens (\w+, case kept), 4-token shingles
//   with multiplicity, per page tp, fp and fn normalised to sum to 1,
//   precision and recall the means of the per-page shares over the pages,
//   F1 from the two means;
// - a modern set of several kinds (html/NNNN.html.gz against
//   ground-truth/NNNN.json): per page bags of lower-cased word tokens,
//   precision, recall and F1 per page, the set's figure the mean per-page
//   F1, overall and per kind; an empty reference scores 1 only against an
//   empty output; beside it the share of the reference's "with" snippets
//   found in the output and of its "without" snippets found (lower is
//   better);
// - a set of passages (html/<id>.html.gz against ground-truth.json, each
//   page's "with" and "without" passages): the output's runs of white space
//   made one space and trimmed; a "with" passage found in it (case kept) is
//   a true positive, else a false negative; a "without" passage found is a
//   false positive, else a true negative; the counts summed over the pages
//   give precision, recall, accuracy and F1;
// - a set of gold texts (html/<id>.html.gz against gold/<id>.txt, with the
//   pages' addresses in urls.json where the set knows them): per page bags
//   of lower-cased word tokens, precision, recall and F1 per page, the
//   set's figures the means over the pages whose gold holds a word; where a
//   gold gives the page's comments apart, the complete mode's runs are
//   scored against the main text and the comments together.
//
// Every figure is given for the whole set and for each of its two halves by
// site: half = FNV-1a (32 bits) of the page's lower-cased host, with a
// leading "www." taken off, & 1; a page without a URL is hashed by its id.
//
// Usage: quarn_bench_quality [CORPUS_DIR | SET_NAME]
//                            [-v] [--worst N] [--save FILE] [--jobs N]
//                            [--compare FILE] [--dump DIR] [--page NAME]
//                            [--without NAME[,NAME...]] [--ablate]
//   CORPUS_DIR  a set's folder, or a set's name under the corpus folder set
//               at configure time (QUARN_CORPUS_DIR); the test pages by default
//   -v          per-page figures of every run
//   --save      per-page F1 of every run as tab-separated lines
//   --compare   pages whose F1 fell by more than 0.05 against a saved file
//   --dump      each run's output text as DIR/<page>.<run>.txt
//   --page      only the named page (repeatable)
//   --trace     every pruning drop to standard error (with --page; one job)
//   --jobs      pages extracted at once (1 by default)
//   --without   every run with these rules of the extractor left out
//   --ablate    clean --trim only: every rule left out in turn (beside the
//               --without ones), and per rule and half the pages whose text
//               changes, the page F1 gained and lost, the set's figure and
//               the rule's share of the extraction's CPU time
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/charset.h"
#include "extract/extract.h"
#include "extract/mode.h"
#include "extract/pipeline.h"
#include "extract/post.h"
#include "extract/rule_rows.h"
#include "extract/rules.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/charset/charset.h"
#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/json/json.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"
#include "lib/url/url.h"

namespace fs = std::filesystem;
namespace base = quarn::lib::base;
namespace html = quarn::lib::html;
using html::Node;

namespace {

constexpr const char* kPageURL = "http://fakehost/test/page.html";

// The extraction whose drops --trace is printing ("clean", "complete" or
// "readability"); each trace line opens with it.
thread_local const char* tracedRun = "";
thread_local std::string tracedPage;  // the page whose drops --trace is printing

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The inflated bytes of a gzip file; empty when it cannot be read.
std::string readGzip(const fs::path& p) {
  std::string out;
  gzFile f = gzopen(p.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  (void)gzclose(f);  // read-only: nothing to flush, a short read shows as a poor score
  return out;
}

bool inlineTag(const std::string& t) {
  static const std::unordered_set<std::string> set = {
      "a",    "abbr", "b",    "bdi", "bdo",    "cite", "code",  "data", "dfn",    "em",  "font",
      "i",    "kbd",  "mark", "q",   "s",      "samp", "small", "span", "strong", "sub", "sup",
      "time", "u",    "var",  "wbr", "strike", "del",  "ins",   "tt",   "label",  "big", "nobr"};
  return set.contains(t);
}

// The text of a reference article with a space around every block, so that
// adjacent paragraphs do not run together; script and style skipped.
std::string blockText(const Node* root) {
  std::string out;
  struct Frame {
    const Node* n;
    const Node* next;
  };
  std::vector<Frame> stack{{root, root->first_child}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.next) {
      if (f.n->IsElement() && !inlineTag(f.n->Tag())) out += ' ';
      stack.pop_back();
      continue;
    }
    const Node* c = f.next;
    f.next = c->next_sibling;
    if (c->IsText()) {
      out += c->data;
    } else if (c->IsElement()) {
      const std::string& t = c->Tag();
      if (t == "script" || t == "style" || t == "noscript" || t == "template") continue;
      if (!inlineTag(t)) out += ' ';
      stack.push_back({c, c->first_child});
    }
  }
  return out;
}

bool cjk(char32_t r) {
  return (r >= 0x3040 && r <= 0x30FF) || (r >= 0x3400 && r <= 0x4DBF) ||
         (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0xAC00 && r <= 0xD7AF) ||
         (r >= 0xF900 && r <= 0xFAFF);
}

bool wordRune(char32_t r) {
  return base::IsLetter(r) || base::IsNumber(r);
}

// Tokens: pieces separated by white space or a table cell's "|", with their leading and trailing
// punctuation removed and lower-cased; every CJK character is a token of its
// own; pieces without a letter or number are dropped.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::vector<char32_t> cur;
  auto flush = [&] {
    size_t b = 0, e = cur.size();
    while (b < e && !wordRune(cur[b])) ++b;
    while (e > b && !wordRune(cur[e - 1])) --e;
    if (b < e) {
      std::string t;
      for (size_t i = b; i < e; ++i) base::AppendRune(t, base::ToLowerRune(cur[i]));
      out.push_back(std::move(t));
    }
    cur.clear();
  };
  size_t i = 0;
  while (i < text.size()) {
    auto [r, size] = base::DecodeRune(text, i);
    i += size ? size : 1;
    // A pipe-table cell border separates like the white space the
    // reference puts between its cells.
    if (base::IsSpace(r) || r == U'|' || (r >= 0x3000 && r <= 0x303F) ||
        (r >= 0xFF00 && r <= 0xFF0F)) {
      flush();
    } else if (cjk(r)) {
      flush();
      cur.push_back(r);
      flush();
    } else {
      cur.push_back(r);
    }
  }
  flush();
  return out;
}

// Word tokens of the news and modern scorings: runs of letters, digits and
// "_" (a regular expression's \w), case kept, or lower-cased when lower.
std::vector<std::string> wordTokens(std::string_view text, bool lower) {
  std::vector<std::string> out;
  std::string cur;
  size_t i = 0;
  while (i < text.size()) {
    auto [r, size] = base::DecodeRune(text, i);
    std::string_view piece = text.substr(i, size ? size : 1);
    i += size ? size : 1;
    if (r == U'_' || base::IsLetter(r) || base::IsNumber(r)) {
      if (lower)
        base::AppendRune(cur, base::ToLowerRune(r));
      else
        cur += piece;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

using Shingles = std::unordered_map<std::string, int>;

// The k-token shingles of toks with multiplicity; fewer than k tokens are
// one shingle.
Shingles shingles(const std::vector<std::string>& toks, size_t k) {
  Shingles out;
  if (toks.empty()) return out;
  if (toks.size() < k) {
    out[base::Join(toks, "\x1f")]++;
    return out;
  }
  for (size_t i = 0; i + k <= toks.size(); ++i) {
    std::string s = toks[i];
    for (size_t j = 1; j < k; ++j) s += '\x1f' + toks[i + j];
    out[s]++;
  }
  return out;
}

enum class SetKind { kTestPages, kNews, kModern, kPassages, kGold };

// The scored units of a text in a set's own scoring (none for the
// passages).
Shingles units(std::string_view text, SetKind kind) {
  switch (kind) {
    case SetKind::kTestPages:
      return shingles(tokens(text), 4);
    case SetKind::kNews:
      return shingles(wordTokens(text, false), 4);
    case SetKind::kModern:
    case SetKind::kGold:
      return shingles(wordTokens(text, true), 1);
    case SetKind::kPassages:
      return {};
  }
  return {};
}

struct Score {
  long common = 0, got = 0, want = 0;
  int with_found = 0, with_all = 0, without_found = 0, without_all = 0;
  double p() const { return got ? double(common) / got : (want ? 0 : 1); }
  double r() const { return want ? double(common) / want : (got ? 0 : 1); }
  double f1() const {
    if (!want) return got ? 0 : 1;  // an empty reference: only an empty output is right
    double a = p(), b = r();
    return a + b > 0 ? 2 * a * b / (a + b) : 0;
  }
};

Score score(const Shingles& want, const std::string& text, SetKind kind) {
  Shingles got = units(text, kind);
  Score s;
  for (auto& [k, c] : want) s.want += c;
  for (auto& [k, c] : got) {
    s.got += c;
    auto it = want.find(k);
    if (it != want.end()) s.common += std::min(c, it->second);
  }
  return s;
}

// Every run of white space one space, trimmed, for finding passages.
std::string spaced(std::string_view text) {
  std::string out;
  for (const std::string& f : base::Fields(text)) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  return out;
}

// The same lower-cased, for the modern set's snippets.
std::string folded(std::string_view text) {
  return spaced(base::ToLower(text));
}

// The news scoring: per page tp, fp and fn normalised to sum to 1 (a page
// with neither output nor reference is one whole tp); precision and recall
// are the means of the per-page shares, F1 comes from the two means.
struct Normalised {
  double p_sum = 0, r_sum = 0, f1_sum = 0;
  int pages = 0, near_zero = 0;
  void Add(const Score& s) {
    double tp = double(s.common), fp = double(s.got - s.common), fn = double(s.want - s.common);
    if (tp + fp + fn == 0) tp = 1;
    p_sum += tp + fp > 0 ? tp / (tp + fp) : 0;
    r_sum += tp + fn > 0 ? tp / (tp + fn) : 0;
    f1_sum += s.f1();
    ++pages;
    if (s.f1() < 0.1) ++near_zero;
  }
  double p() const { return pages ? p_sum / pages : 0; }
  double r() const { return pages ? r_sum / pages : 0; }
  double f1() const { return p() + r() > 0 ? 2 * p() * r() / (p() + r()) : 0; }
};

struct Run {
  std::string name;
  std::string file;  // suffix of its --dump files
  std::vector<Score> pages;
};

struct Input {
  std::string name, kind, url;
  fs::path file;  // the page
  std::string reference;
  std::vector<std::string> with, without;  // snippets of the modern set, passages
  int half = 0;                            // the half of the set by site
  // The reference of the complete mode's runs where a set gives the
  // page's comments apart from its main text: both together.
  std::optional<std::string> reference_all;
};

// A gold text: the page's main text and, where the set gives them apart,
// its comments.
struct Gold {
  std::string main;
  std::optional<std::string> comments;
};

// The line that parts a gold's main text from the page's comments.
constexpr std::string_view kCommentsLine = "!@#$%^&*()  COMMENTS";

// A gold file read as the gold sets score it: decoded as UTF-16 where it
// opens with a UTF-16 byte-order mark, else as UTF-8, else as
// windows-1252 (a UTF-8 mark dropped); the text after the comments line
// set apart; a first line "URL: <address>" dropped; the paragraph,
// heading, list item and line marks (<p> <h> <l> <cr> <br>, any case)
// removed.
Gold goldText(std::string bytes) {
  namespace charset = quarn::lib::charset;
  size_t bom = 0;
  std::string_view enc = charset::DetectBOM(bytes, &bom);
  bytes.erase(0, bom);
  std::string text;
  if (enc == "utf-16le" || enc == "utf-16be")
    text = charset::Decode(enc, bytes).value_or("");
  else if (charset::ValidUTF8(bytes))
    text = std::move(bytes);
  else
    text = charset::Decode("windows-1252", bytes).value_or("");
  Gold g;
  if (size_t cut = text.find(kCommentsLine); cut != std::string::npos) {
    g.comments = text.substr(cut + kCommentsLine.size());
    text.resize(cut);
  }
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && text.compare(start, 4, "URL:") == 0)
    text.erase(0, text.find('\n', start));
  auto unmark = [](std::string_view t) {
    std::string out;
    size_t i = 0;
    while (i < t.size()) {
      size_t mark = 0;
      if (t[i] == '<')
        for (std::string_view m : {"<p>", "<h>", "<l>", "<cr>", "<br>"})
          if (base::EqualFold(t.substr(i, m.size()), m)) mark = m.size();
      if (mark) {
        out += ' ';
        i += mark;
      } else {
        out += t[i++];
      }
    }
    return out;
  };
  g.main = unmark(text);
  if (g.comments) g.comments = unmark(*g.comments);
  return g;
}

// 32-bit FNV-1a.
uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// The half of its set a page falls in: its site's (the lower-cased host,
// "www." taken off), or its id's when it has no URL.
int siteHalf(const std::string& url, const std::string& id) {
  std::string key = id;
  if (auto u = quarn::lib::url::Parse(url); !url.empty() && u && !u->Hostname().empty()) {
    key = base::ToLower(u->Hostname());
    if (base::HasPrefix(key, "www.")) key.erase(0, 4);
  }
  return int(fnv1a(key) & 1);
}

// The page's score in its set's scoring. For the passages: common = true
// positives, got = true and false positives, want = the "with" passages.
Score scorePage(const Input& in, const Shingles& want, const std::string& text, SetKind kind) {
  if (kind == SetKind::kPassages) {
    Score s;
    std::string out = spaced(text);
    for (const std::string& w : in.with) s.with_found += base::Contains(out, w);
    for (const std::string& w : in.without) s.without_found += base::Contains(out, w);
    s.with_all = int(in.with.size());
    s.without_all = int(in.without.size());
    s.common = s.with_found;
    s.got = s.with_found + s.without_found;
    s.want = s.with_all;
    return s;
  }
  Score s = score(want, text, kind);
  if (!in.with.empty() || !in.without.empty()) {
    std::string out = folded(text);
    for (const std::string& w : in.with) s.with_found += base::Contains(out, w);
    for (const std::string& w : in.without) s.without_found += base::Contains(out, w);
    s.with_all = int(in.with.size());
    s.without_all = int(in.without.size());
  }
  return s;
}

// The passages' figures from the counts summed over the pages.
struct Pooled {
  long tp = 0, fp = 0, fn = 0, tn = 0;
  int pages = 0, near_zero = 0;
  void Add(const Score& s) {
    tp += s.with_found;
    fn += s.with_all - s.with_found;
    fp += s.without_found;
    tn += s.without_all - s.without_found;
    ++pages;
    if (s.f1() < 0.1) ++near_zero;
  }
  double p() const { return tp + fp ? double(tp) / double(tp + fp) : 0; }
  double r() const { return tp + fn ? double(tp) / double(tp + fn) : 0; }
  double accuracy() const {
    long all = tp + fp + fn + tn;
    return all ? double(tp + tn) / double(all) : 0;
  }
  double f1() const { return p() + r() > 0 ? 2 * p() * r() / (p() + r()) : 0; }
};

// The pages of one part of a set: the whole set, a half, a kind and half.
struct Part {
  std::string kind = "all";  // "all" or a kind of the modern set
  int half = -1;             // -1 for both
  std::string Half() const { return half < 0 ? "both" : std::to_string(half); }
  bool Holds(const Input& in) const {
    return (kind == "all" || in.kind == kind) && (half < 0 || in.half == half);
  }
};

// The parts a set is reported by: whole and each half, per kind too for the
// modern set.
std::vector<Part> partsOf(SetKind kind, const std::vector<Input>& inputs) {
  std::vector<std::string> kinds{"all"};
  if (kind == SetKind::kModern) {
    std::set<std::string> k;
    for (const Input& in : inputs) k.insert(in.kind);
    kinds.insert(kinds.end(), k.begin(), k.end());
  }
  std::vector<Part> out;
  for (const std::string& k : kinds)
    for (int h : {-1, 0, 1}) out.push_back({k, h});
  return out;
}

// The columns of a set's table after the run's name, kind and half.
const char* figureHeader(SetKind kind) {
  switch (kind) {
    case SetKind::kNews:
      return "| pages | P | R | F1 | mean page F1 | pages F1 < 0.1 |";
    case SetKind::kModern:
      return "| pages | P | R | F1 | with found | without found | pages F1 < 0.1 |";
    case SetKind::kPassages:
      return "| pages | P | R | accuracy | F1 | TP | FP | FN | TN | pages F1 < 0.1 |";
    case SetKind::kGold:
      return "| pages | P | R | F1 | pages F1 < 0.1 |";
    case SetKind::kTestPages:
      return "| pages | mean P | mean R | mean F1 | corpus P | corpus R | corpus F1 | F1 < 0.9 | "
             "F1 < 0.5 |";
  }
  return "";
}

// The head of a set's table: the run's name, kind and half, then its
// figures.
void printHead(SetKind kind) {
  std::string header = figureHeader(kind);
  std::string sep;
  for (size_t k = 1; k < size_t(std::count(header.begin(), header.end(), '|')); ++k) sep += "---|";
  std::printf("| run | kind | half %s\n|---|---|---|%s\n", header.c_str(), sep.c_str());
}

// The sums behind the means of the per-page figures over the pages of a
// part.
struct Means {
  double sp = 0, sr = 0, sf = 0;
  long wf = 0, wa = 0, nf = 0, na = 0;  // snippets with found, with, without found, without
  int n = 0, near_zero = 0, below9 = 0, below5 = 0;
  Score total;  // the units pooled
};

Means meansOf(const std::vector<Input>& inputs, const std::vector<Score>& pages, const Part& part) {
  Means t;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!part.Holds(inputs[i])) continue;
    const Score& s = pages[i];
    t.sp += s.p();
    t.sr += s.r();
    t.sf += s.f1();
    t.wf += s.with_found;
    t.wa += s.with_all;
    t.nf += s.without_found;
    t.na += s.without_all;
    t.total.common += s.common;
    t.total.got += s.got;
    t.total.want += s.want;
    ++t.n;
    if (s.f1() < 0.1) ++t.near_zero;
    if (s.f1() < 0.9) ++t.below9;
    if (s.f1() < 0.5) ++t.below5;
  }
  return t;
}

// The set's figures over the pages of part, as a table row's cells; the
// set's headline figure (its F1) in headline.
std::string figures(SetKind kind, const std::vector<Input>& inputs, const std::vector<Score>& pages,
                    const Part& part, double* headline) {
  char buf[512];
  if (kind == SetKind::kNews) {
    Normalised t;
    for (size_t i = 0; i < pages.size(); ++i)
      if (part.Holds(inputs[i])) t.Add(pages[i]);
    std::snprintf(buf, sizeof buf, "| %d | %.3f | %.3f | %.3f | %.3f | %d |", t.pages, t.p(), t.r(),
                  t.f1(), t.pages ? t.f1_sum / t.pages : 0, t.near_zero);
    if (headline) *headline = t.f1();
  } else if (kind == SetKind::kPassages) {
    Pooled t;
    for (size_t i = 0; i < pages.size(); ++i)
      if (part.Holds(inputs[i])) t.Add(pages[i]);
    std::snprintf(buf, sizeof buf,
                  "| %d | %.3f | %.3f | %.3f | %.3f | %ld | %ld | %ld | %ld | %d |", t.pages, t.p(),
                  t.r(), t.accuracy(), t.f1(), t.tp, t.fp, t.fn, t.tn, t.near_zero);
    if (headline) *headline = t.f1();
  } else if (kind == SetKind::kGold) {
    Means t = meansOf(inputs, pages, part);
    double d = t.n ? t.n : 1;
    std::snprintf(buf, sizeof buf, "| %d | %.3f | %.3f | %.3f | %d |", t.n, t.sp / d, t.sr / d,
                  t.sf / d, t.near_zero);
    if (headline) *headline = t.sf / d;
  } else if (kind == SetKind::kModern) {
    Means t = meansOf(inputs, pages, part);
    double d = t.n ? t.n : 1;
    std::snprintf(buf, sizeof buf, "| %d | %.3f | %.3f | %.3f | %.3f | %.3f | %d |", t.n, t.sp / d,
                  t.sr / d, t.sf / d, t.wa ? double(t.wf) / t.wa : 0,
                  t.na ? double(t.nf) / t.na : 0, t.near_zero);
    if (headline) *headline = t.sf / d;
  } else {
    Means t = meansOf(inputs, pages, part);
    double d = t.n ? t.n : 1;
    std::snprintf(buf, sizeof buf, "| %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %d | %d |",
                  t.n, t.sp / d, t.sr / d, t.sf / d, t.total.p(), t.total.r(), t.total.f1(),
                  t.below9, t.below5);
    if (headline) *headline = t.sf / d;
  }
  return buf;
}

// fn(i) for every i below n, on jobs threads at once.
template <typename Fn>
void forEach(size_t n, unsigned jobs, Fn fn) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  std::vector<std::thread> threads;
  for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// The CPU time of the calling thread, in seconds.
double threadSeconds() {
  timespec ts{};
  (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);  // cannot fail for this clock
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A page read once for every run: its bytes, its UTF-8 parse and its
// reference's units.
struct Page {
  std::string bytes;
  std::unique_ptr<quarn::lib::html::Document> doc;
  Shingles want;
  Shingles want_all;  // the complete mode's, where the set has one of its own
};

// The clean --trim text of a page with an extractor, and the CPU time the
// extraction took.
std::string cleanTrim(const quarn::extract::Extractor& x, const Input& in, const Page& page,
                      double* seconds) {
  double t0 = threadSeconds();
  auto res = x.Extract(quarn::Background(), in.url, page.bytes, page.doc.get());
  std::string out = quarn::extract::PostProcess(res ? res->markdown : "", true, 0);
  if (seconds) *seconds = threadSeconds() - t0;
  return out;
}

// One run of the ablation: per page its score, its extraction's CPU time
// and a hash of its text.
struct AblationRun {
  std::vector<Score> scores;
  std::vector<double> seconds;
  std::vector<size_t> texts;
};

// --ablate: every rule of the registry left out in turn (beside those
// given), clean --trim, a table row per rule as each group of rules is
// done.
int ablation(SetKind kind, const std::vector<Input>& inputs, const std::vector<Page>& pages,
             const std::vector<Part>& parts, const quarn::extract::RulesOff& given, unsigned jobs) {
  using quarn::extract::Extractor;
  using quarn::extract::kModeClean;
  auto rows = quarn::extract::ExtractorRules();
  const size_t n = inputs.size();
  // The runs of xs over every page, one task per page and run with a
  // page's runs next to each other, so that the load of the machine, which
  // moves, weighs on every run alike. The first run of a page is the
  // slowest (by about a fifth on these sets), so each page starts
  // with another run.
  auto runAll = [&](const std::vector<Extractor>& xs) {
    std::vector<AblationRun> out(
        xs.size(), {std::vector<Score>(n), std::vector<double>(n), std::vector<size_t>(n)});
    forEach(xs.size() * n, jobs, [&](size_t t) {
      size_t i = t / xs.size(), x = (t + i) % xs.size();
      std::string text = cleanTrim(xs[x], inputs[i], pages[i], &out[x].seconds[i]);
      out[x].texts[i] = std::hash<std::string>{}(text);
      out[x].scores[i] = scorePage(inputs[i], pages[i].want, text, kind);
    });
    return out;
  };
  std::vector<size_t> ruleRows;
  for (size_t r = 0; r < rows.size(); ++r)
    if (!given.Off(r)) ruleRows.push_back(r);
  // The rules in groups, each group run beside a baseline of its own (the
  // rules as given) that its rows' time is set against; the first group
  // has a second baseline too, which shows how far a run's time moves by
  // itself.
  constexpr size_t kGroup = 8;
  bool first = true;
  std::vector<double> baseFig(3);
  for (size_t g = 0; g < ruleRows.size(); g += kGroup) {
    std::vector<Extractor> xs;
    std::vector<std::string> names, phases;
    for (int k = 0; k < (first ? 2 : 1); ++k) {
      xs.emplace_back(std::string(kModeClean), nullptr, given);
      names.push_back("(none, second run)");
      phases.push_back("");
    }
    for (size_t k = g; k < ruleRows.size() && k < g + kGroup; ++k) {
      std::vector<std::string_view> off = given.Names();
      off.push_back(rows[ruleRows[k]].name);
      xs.emplace_back(std::string(kModeClean), nullptr, *quarn::extract::RulesOff::Named(off));
      names.emplace_back(rows[ruleRows[k]].name);
      phases.emplace_back(rows[ruleRows[k]].phase);
    }
    std::vector<AblationRun> runs = runAll(xs);
    const AblationRun& base = runs[0];
    double baseSecs = 0;
    for (double s : base.seconds) baseSecs += s;
    if (first) {
      std::printf("pages: %zu; clean --trim, each rule left out in turn\n\n", n);
      printHead(kind);
      for (const Part& part : parts)
        std::printf("| clean --trim | %s | %s %s\n", part.kind.c_str(), part.Half().c_str(),
                    figures(kind, inputs, base.scores, part, nullptr).c_str());
      for (int h = -1; h <= 1; ++h)
        (void)figures(kind, inputs, base.scores, {"all", h}, &baseFig[h + 1]);
      std::printf(
          "\nper rule left out: pages whose text changes, page F1 gained and lost, and the set's "
          "F1 (against %.4f / %.4f / %.4f: both halves / half 0 / half 1); time: the share of "
          "the CPU time of the baseline run beside it (%.1f s in the first group) that the run "
          "saves\n\n",
          baseFig[0], baseFig[1], baseFig[2], baseSecs);
      std::printf(
          "| rule | phase | pages changed 0 / 1 | gained 0 / 1 | lost 0 / 1 | F1 off | delta 0 / "
          "1 | time |\n|---|---|---|---|---|---|---|---|\n");
      first = false;
    }
    for (size_t x = 1; x < runs.size(); ++x) {
      int ch[2] = {0, 0};
      double gain[2] = {0, 0}, loss[2] = {0, 0}, secs = 0;
      for (size_t i = 0; i < n; ++i) {
        secs += runs[x].seconds[i];
        if (runs[x].texts[i] == base.texts[i]) continue;
        int h = inputs[i].half;
        ++ch[h];
        double d = runs[x].scores[i].f1() - base.scores[i].f1();
        (d > 0 ? gain[h] : loss[h]) += d;
      }
      double fig[3];
      for (int h = -1; h <= 1; ++h)
        (void)figures(kind, inputs, runs[x].scores, {"all", h}, &fig[h + 1]);
      std::printf(
          "| %s | %s | %d / %d | %+.3f / %+.3f | %+.3f / %+.3f | %.4f | %+.4f / %+.4f | %+.1f%% "
          "|\n",
          names[x].c_str(), phases[x].c_str(), ch[0], ch[1], gain[0], gain[1], loss[0], loss[1],
          fig[0], fig[1] - baseFig[1], fig[2] - baseFig[2],
          baseSecs > 0 ? 100 * (baseSecs - secs) / baseSecs : 0);
    }
    std::fflush(stdout);  // a long ablation shows its rows as they come
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false, ablate = false;
  size_t worst = 20;
  unsigned jobs = 1;
  std::string save, compare, dump, without;
  std::unordered_set<std::string> only;
  quarn::extract::DropTraceFunc trace;  // --trace: every removal, on standard error
  for (int i = argc > 1 && argv[1][0] != '-' ? 2 : 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "-v")
      verbose = true;
    else if (a == "--worst")
      worst = std::stoul(next());
    else if (a == "--save")
      save = next();
    else if (a == "--compare")
      compare = next();
    else if (a == "--dump")
      dump = next();
    else if (a == "--page")
      only.insert(next());
    else if (a == "--jobs" || a == "-j")
      jobs = unsigned(std::max(1ul, std::stoul(next())));
    else if (a == "--without")
      without = next();
    else if (a == "--ablate")
      ablate = true;
    else if (a == "--trace")
      trace = [](const std::string& reason, const html::Selection& s) {
        for (const Node* n : s.Nodes()) {
          std::string text = n->Text();
          for (char& c : text)
            if (c == '\n') c = ' ';
          std::fprintf(stderr, "%s %-9s %-16s %s.%s#%s %zu: %.100s\n", tracedPage.c_str(),
                       tracedRun, reason.c_str(), n->Tag().c_str(), n->AttrOr("class").c_str(),
                       n->AttrOr("id").c_str(), text.size(), text.c_str());
        }
      };
    else {
      std::cerr << a << ": unknown option\n";
      return 2;
    }
  }
  if (trace) jobs = 1;  // the trace names the page and run it is printing
  auto rulesOff = quarn::extract::RulesOff::Parse(without);
  if (!rulesOff) {
    std::cerr << "--without: " << rulesOff.error().Message() << "\n";
    return 2;
  }
  // The set: a folder, or a set's name under the configured corpus folder.
  fs::path set =
      argc > 1 && argv[1][0] != '-' ? fs::path(argv[1]) : fs::path("readability-test-pages");
  if (!fs::exists(set) && set.is_relative()) set = fs::path(QUARN_CORPUS_DIR) / set;
  if (!fs::exists(set)) {
    std::cerr << set.string() << ": no such set\n";
    return 1;
  }
  SetKind kind = fs::exists(set / "ground-truth.json")    ? SetKind::kNews
                 : fs::is_directory(set / "ground-truth") ? SetKind::kModern
                 : fs::is_directory(set / "gold")         ? SetKind::kGold
                                                          : SetKind::kTestPages;
  bool commentsApart = false;  // a gold set that gives some page's comments apart
  std::vector<Input> inputs;
  if (kind == SetKind::kNews) {
    auto truth = quarn::lib::json::Parse(readFile(set / "ground-truth.json"));
    if (!truth) {
      std::cerr << set.string() << "/ground-truth.json: " << truth.error().Message() << "\n";
      return 1;
    }
    // A set of passages gives "with" and "without" lists, not an article.
    for (const auto& m : truth->Members())
      if (m.value.FindExact("with") && !m.value.FindExact("articleBody")) kind = SetKind::kPassages;
    for (const auto& m : truth->Members()) {
      if (!only.empty() && !only.contains(m.key)) continue;
      std::string url = m.value.GetString("url").value_or("");
      Input in{m.key,
               kind == SetKind::kNews ? "news" : "",
               url.empty() ? kPageURL : url,
               set / "html" / (m.key + ".html.gz"),
               m.value.GetString("articleBody").value_or(""),
               {},
               {},
               siteHalf(url, m.key),
               {}};
      // The passages are matched as they stand, case and spaces kept.
      for (auto [key, list] : {std::pair{"with", &in.with}, std::pair{"without", &in.without}})
        if (const auto* v = m.value.FindExact(key))
          for (const auto& item : v->Items())
            if (item.IsString()) list->push_back(item.AsString());
      inputs.push_back(std::move(in));
    }
  } else if (kind == SetKind::kModern) {
    for (const auto& e : fs::directory_iterator(set / "ground-truth")) {
      std::string name = e.path().stem().string();
      if (e.path().extension() != ".json" || (!only.empty() && !only.contains(name))) continue;
      auto truth = quarn::lib::json::Parse(readFile(e.path()));
      if (!truth) {
        std::cerr << e.path().string() << ": " << truth.error().Message() << "\n";
        return 1;
      }
      std::string url = truth->GetString("url").value_or("");
      Input in{name,
               "",
               url.empty() ? kPageURL : url,
               set / "html" / (name + ".html.gz"),
               "",
               {},
               {},
               siteHalf(url, name),
               {}};
      if (const auto* internal = truth->FindExact("_internal"))
        if (const auto* type = internal->FindExact("page_type"))
          in.kind = type->GetString("primary").value_or("");
      if (in.kind == "category") in.kind = "collection";
      if (const auto* g = truth->FindExact("ground_truth")) {
        in.reference = g->GetString("main_content").value_or("");
        for (auto [key, list] : {std::pair{"with", &in.with}, std::pair{"without", &in.without}})
          if (const auto* v = g->FindExact(key))
            for (const auto& item : v->Items())
              if (item.IsString()) list->push_back(folded(item.AsString()));
      }
      inputs.push_back(std::move(in));
    }
  } else if (kind == SetKind::kGold) {
    // The pages' addresses where the set knows them.
    std::unordered_map<std::string, std::string> urls;
    if (fs::exists(set / "urls.json")) {
      auto list = quarn::lib::json::Parse(readFile(set / "urls.json"));
      if (!list) {
        std::cerr << set.string() << "/urls.json: " << list.error().Message() << "\n";
        return 1;
      }
      for (const auto& m : list->Members())
        if (m.value.IsString()) urls[m.key] = m.value.AsString();
    }
    int emptyGold = 0;
    for (const auto& e : fs::directory_iterator(set / "gold")) {
      std::string name = e.path().stem().string();
      if (e.path().extension() != ".txt" || (!only.empty() && !only.contains(name))) continue;
      Gold gold = goldText(readFile(e.path()));
      // A gold without a word (an address line alone) scores no page.
      if (wordTokens(gold.main, true).empty()) {
        ++emptyGold;
        continue;
      }
      std::string url = urls.contains(name) ? urls[name] : "";
      Input in{name,
               "",
               url.empty() ? kPageURL : url,
               set / "html" / (name + ".html.gz"),
               gold.main,
               {},
               {},
               siteHalf(url, name),
               {}};
      if (gold.comments) {
        in.reference_all = gold.main + "\n" + *gold.comments;
        commentsApart = true;
      }
      inputs.push_back(std::move(in));
    }
    if (emptyGold) std::printf("pages left out, their gold without a word: %d\n", emptyGold);
  } else {
    for (const auto& e : fs::directory_iterator(set))
      if (fs::exists(e.path() / "source.html") && fs::exists(e.path() / "expected.html") &&
          (only.empty() || only.contains(e.path().filename().string()))) {
        std::string name = e.path().filename().string();
        inputs.push_back(
            {name, "", kPageURL, e.path() / "source.html", "", {}, {}, siteHalf("", name), {}});
      }
  }
  std::sort(inputs.begin(), inputs.end(), [](auto& a, auto& b) { return a.name < b.name; });
  if (!dump.empty()) fs::create_directories(dump);
  const std::vector<Part> parts = partsOf(kind, inputs);

  // Every page read, parsed and its reference scored once.
  std::vector<Page> pages(inputs.size());
  forEach(inputs.size(), jobs, [&](size_t i) {
    const Input& in = inputs[i];
    Page& p = pages[i];
    p.bytes = kind == SetKind::kTestPages ? readFile(in.file) : readGzip(in.file);
    if (kind == SetKind::kTestPages) {
      auto ref = html::Parse(readFile(in.file.parent_path() / "expected.html"));
      p.want = units(blockText(ref->Root()), kind);
    } else {
      p.want = units(in.reference, kind);
    }
    p.want_all = in.reference_all ? units(*in.reference_all, kind) : p.want;
    // The extractor copies this parse for UTF-8 pages, as a scrape hands it
    // its own; it parses other bytes itself.
    p.doc = html::Parse(p.bytes);
  });
  std::string offNames;
  for (std::string_view n : rulesOff->Names())
    offNames += (offNames.empty() ? "" : ",") + std::string(n);
  if (!offNames.empty()) std::printf("rules left out: %s\n\n", offNames.c_str());

  if (ablate) return ablation(kind, inputs, pages, parts, *rulesOff, jobs);

  std::vector<Run> runs = {{"clean --trim", "clean.trim", {}},
                           {"complete --trim", "complete.trim", {}},
                           {"clean markdown", "clean.md", {}},
                           {"complete markdown", "complete.md", {}},
                           {"readability alone --trim", "readability.trim", {}}};
  for (Run& run : runs) run.pages.resize(inputs.size());
  quarn::extract::Extractor clean(std::string(quarn::extract::kModeClean), trace, *rulesOff);
  quarn::extract::Extractor complete(std::string(quarn::extract::kModeComplete), trace, *rulesOff);
  forEach(inputs.size(), jobs, [&](size_t i) {
    const Input& in = inputs[i];
    const Page& page = pages[i];
    tracedPage = in.name;
    auto pageURL = quarn::lib::url::Parse(in.url);
    if (!pageURL) pageURL = quarn::lib::url::Parse(kPageURL);
    std::string outs[5];
    for (int m = 0; m < 2; ++m) {
      tracedRun = m == 0 ? "clean" : "complete";
      auto res = (m == 0 ? clean : complete)
                     .Extract(quarn::Background(), in.url, page.bytes, page.doc.get());
      std::string md = res ? res->markdown : "";
      outs[m] = quarn::extract::PostProcess(md, true, 0);
      outs[m + 2] = md;
    }
    {
      tracedRun = "readability";
      auto doc = html::Parse(quarn::extract::DecodeHTMLBytes(std::string_view(page.bytes), ""));
      auto art = quarn::lib::readability::ParseDocument(*doc, *pageURL,
                                                        quarn::extract::readabilityOptions());
      if (art)
        if (auto md = quarn::lib::markdown::Convert(art->content))
          outs[4] = quarn::extract::StripMarkdown(*md);
    }
    for (size_t r = 0; r < runs.size(); ++r) {
      // Runs 1 and 3 are the complete mode's.
      runs[r].pages[i] = scorePage(in, r % 2 ? page.want_all : page.want, outs[r], kind);
      if (!dump.empty()) {
        std::ofstream(fs::path(dump) / (in.name + "." + runs[r].file + ".txt")) << outs[r];
      }
    }
  });

  std::vector<std::string> names, kinds;
  for (const Input& in : inputs) {
    names.push_back(in.name);
    kinds.push_back(in.kind);
  }
  switch (kind) {
    case SetKind::kNews:
      std::printf(
          "pages: %zu (word 4-gram shingles against ground-truth.json; P and R are means of the "
          "per-page shares, F1 from them)\n\n",
          names.size());
      break;
    case SetKind::kModern:
      std::printf(
          "pages: %zu (lower-cased word bags against ground-truth/; P, R, F1 are means over "
          "pages)\n\n",
          names.size());
      break;
    case SetKind::kPassages:
      std::printf(
          "pages: %zu (\"with\" and \"without\" passages of ground-truth.json found in the output; "
          "counts summed over the pages)\n\n",
          names.size());
      break;
    case SetKind::kTestPages:
      std::printf("pages: %zu (token 4-gram shingles against expected.html)\n\n", names.size());
      break;
    case SetKind::kGold:
      std::printf(
          "pages: %zu with a gold text (lower-cased word bags against gold/; P, R, F1 are means "
          "over pages%s)\n\n",
          names.size(),
          commentsApart ? "; the complete mode's runs against the main text and the comments" : "");
      break;
  }
  printHead(kind);
  for (const Run& run : runs)
    for (const Part& part : parts)
      std::printf("| %s | %s | %s %s\n", run.name.c_str(), part.kind.c_str(), part.Half().c_str(),
                  figures(kind, inputs, run.pages, part, nullptr).c_str());
  for (size_t r = 0; r < 2; ++r) {
    const Run& run = runs[r];
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return run.pages[a].f1() < run.pages[b].f1(); });
    std::printf(
        "\nworst %zu, %s:\n\n| page | kind | half | P | R | F1 | output units | reference units "
        "|\n|---|---|---|---|---|---|---|---|\n",
        std::min(worst, names.size()), run.name.c_str());
    for (size_t i = 0; i < order.size() && i < worst; ++i) {
      const Score& s = run.pages[order[i]];
      std::printf("| %s | %s | %d | %.3f | %.3f | %.3f | %ld | %ld |\n", names[order[i]].c_str(),
                  kinds[order[i]].c_str(), inputs[order[i]].half, s.p(), s.r(), s.f1(), s.got,
                  s.want);
    }
  }
  if (verbose) {
    std::printf("\nper page (F1 of each run):\n");
    for (size_t i = 0; i < names.size(); ++i) {
      std::printf("%-40s", names[i].c_str());
      for (const Run& run : runs)
        std::printf("  P %.2f R %.2f F %.2f", run.pages[i].p(), run.pages[i].r(),
                    run.pages[i].f1());
      std::printf("\n");
    }
  }
  if (!save.empty()) {
    std::ofstream out(save);
    for (size_t i = 0; i < names.size(); ++i) {
      out << names[i];
      for (const Run& run : runs) out << '\t' << run.pages[i].f1();
      out << '\n';
    }
  }
  if (!compare.empty()) {
    std::ifstream in(compare);
    std::map<std::string, std::vector<double>> before;
    std::string line;
    while (std::getline(in, line)) {
      auto parts = base::Split(line, "\t");
      if (parts.size() < 2) continue;
      std::vector<double> v;
      for (size_t k = 1; k < parts.size(); ++k) v.push_back(std::stod(parts[k]));
      before[parts[0]] = v;
    }
    std::printf("\npages worse by more than 0.05 F1 than %s:\n", compare.c_str());
    int worse = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      auto it = before.find(names[i]);
      if (it == before.end()) continue;
      for (size_t r = 0; r < runs.size() && r < it->second.size(); ++r) {
        double now = runs[r].pages[i].f1();
        if (now < it->second[r] - 0.05) {
          ++worse;
          std::printf("  %s, %s: %.3f -> %.3f\n", names[i].c_str(), runs[r].name.c_str(),
                      it->second[r], now);
        }
      }
    }
    if (!worse) std::printf("  none\n");
  }
  return 0;
}
