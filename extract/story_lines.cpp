#include "extract/story_lines.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "extract/article_over_root_limits.h"
#include "extract/post.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"

namespace quarn::extract {

namespace base = lib::base;

int bagWords(std::string_view text) {
  // Over ASCII text wordsIn counts exactly these fields (a piece between
  // white space counts once, at its first letter or digit): a run of ASCII
  // up to its last space before another byte is counted whole by it. The
  // field holding the other byte is read by NextField and wordsIn (a Han
  // character counts alone for wordsIn, once in its field here).
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  int n = 0;
  for (size_t i = 0; i < text.size();) {
    size_t k = i;
    for (uint64_t x; k + 8 <= text.size(); k += 8) {
      std::memcpy(&x, text.data() + k, 8);
      if (x & 0x8080808080808080ull) break;
    }
    while (k < text.size() && static_cast<unsigned char>(text[k]) < 0x80) ++k;
    if (k == text.size()) return n + wordsIn(text.substr(i));
    size_t s = k;
    while (s > i && !space(static_cast<unsigned char>(text[s - 1]))) --s;
    n += wordsIn(text.substr(i, s - i));
    i = s;
    n += wordsIn(base::NextField(text, i)) > 0;
  }
  return n;
}

// The words of the link texts of a line of Markdown ("[text](target)").
int linkWordsIn(std::string_view line) {
  int words = 0;
  for (size_t i = 0; (i = line.find('[', i)) != std::string_view::npos;) {
    size_t close = line.find("](", i);
    if (close == std::string_view::npos) break;
    words += wordsIn(line.substr(i + 1, close - i - 1));
    i = close + 2;
  }
  return words;
}

// The words of the link texts of a line of Markdown whose targets are
// places in the same page ("[Setting up](#setting-up)"): the entries of a
// table of contents.
int inPageLinkWordsIn(std::string_view line) {
  int words = 0;
  for (size_t i = 0; (i = line.find('[', i)) != std::string_view::npos;) {
    size_t close = line.find("](", i);
    if (close == std::string_view::npos) break;
    if (close + 2 < line.size() && line[close + 2] == '#')
      words += wordsIn(line.substr(i + 1, close - i - 1));
    i = close + 2;
  }
  return words;
}

// Whether a line of Markdown is an entry of a list or continues one: it
// opens with a list marker or is indented under one.
bool listLine(std::string_view line) {
  if (line.starts_with(' ') || line.starts_with('\t')) return true;
  if (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ")) return true;
  size_t digits = 0;
  while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
  return digits > 0 && line.substr(digits).starts_with(". ");
}

// Whether a line of Markdown is a picture linked to its own file, at full
// size ("[![](a.png)](a.png)", "[![](a-300.jpg)](a.jpg)"), not to a page
// (a teaser's picture, a banner).
bool linkedToFullSize(std::string_view t) {
  if (!t.starts_with("[![") || !t.ends_with(')')) return false;
  size_t open = t.rfind("](");
  if (open == std::string_view::npos) return false;
  std::string_view href = t.substr(open + 2, t.size() - open - 3);
  href = href.substr(0, href.find(' '));  // its title aside
  href = href.substr(0, href.find_first_of("?#"));
  std::string lower = base::ToLower(href);
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// The texts a picture's line of Markdown gives its image, lower-cased with
// its spaces folded: the alternative text and the title ("![alt](src
// "title")", also inside a link); none when the line is more than the
// picture.
std::vector<std::string> pictureTexts(std::string_view line) {
  std::string_view t = base::TrimSpace(line);
  bool linked = t.starts_with("[![");
  if (!t.starts_with("![") && !linked) return {};
  if (!t.ends_with(')')) return {};
  std::vector<std::string> texts;
  size_t alt = t.find("![") + 2, mid = t.find("](", alt);
  if (mid == std::string_view::npos) return {};
  texts.push_back(base::ToLower(StripMarkdown(t.substr(alt, mid - alt))));
  size_t quote = t.find(" \"", mid),
         close = quote == std::string_view::npos ? quote : t.find("\")", quote + 2);
  if (close != std::string_view::npos)
    texts.push_back(base::ToLower(StripMarkdown(t.substr(quote + 2, close - quote - 2))));
  for (std::string& s : texts) s = base::Join(base::Fields(s), " ");
  return texts;
}

// Whether a line carries a picture's credit: a copyright mark ("©", or
// "(C)" standing as a word) with a name after it, or a credit label
// closing it (creditLabel: "Foto: ATON", "Photo by Ann on Unsplash").
bool creditMark(std::string_view line) {
  for (std::string_view mark :
       {std::string_view("\u00a9"), std::string_view("(C) "), std::string_view("(c) ")}) {
    size_t at = line.find(mark);
    if (at == std::string_view::npos) continue;
    if (mark[0] == '(' && at > 0 && line[at - 1] != ' ') continue;
    std::string_view rest = base::TrimSpace(line.substr(at + mark.size()));
    if (!rest.empty()) return true;
  }
  return semantic_detail::creditLabel().MatchString(base::TrimSpace(StripMarkdown(line)));
}

// Whether a line of Markdown is a heading ("## Title"), not a tag ("#news").
bool isHeadingLine(std::string_view line) {
  size_t hashes = line.find_first_not_of('#');
  return hashes >= 1 && hashes <= 6 && hashes < line.size() && line[hashes] == ' ';
}

namespace {

// Whether a stop ends at t[end): a full stop, a question or exclamation
// mark, or an ideographic one (none of whose bytes ends a closer).
bool stopEndsAt(std::string_view t, size_t end) {
  if (end == 0) return false;
  char c = t[end - 1];
  if (c == '.' || c == '!' || c == '?') return true;
  if (end < 3) return false;
  std::string_view three = t.substr(end - 3, 3);
  return three == "\u3002" || three == "\uFF01" || three == "\uFF1F";
}

// Where the run of closing quotes and brackets that ends at t[end) starts.
size_t closersFrom(std::string_view t, size_t end) {
  while (end > 0) {
    char c = t[end - 1];
    if (c == '"' || c == '\'' || c == ')') {
      --end;
    } else if (end >= 3 && (t.substr(end - 3, 3) == "\u201D" || t.substr(end - 3, 3) == "\u2019")) {
      end -= 3;
    } else {
      break;
    }
  }
  return end;
}

// The last place of t where a sentence ends (before its last end when
// but_end): a stop and its closers with the text's end, a space or a
// no-break space after them. Read from the end: the places after which a
// sentence may end are tried last first, and the first that ends one is
// the answer.
size_t lastSentenceEnd(std::string_view t, bool but_end) {
  for (size_t j = t.size() + 1; j-- > 0;) {
    bool place = j == t.size() ? !but_end : t[j] == ' ' || t.substr(j).starts_with("\u00A0");
    if (place && stopEndsAt(t, closersFrom(t, j))) return j;
  }
  return std::string_view::npos;
}

}  // namespace

// Where a sentence of a line's text ends: the end of a full stop, a question
// or exclamation mark (with a closing quote or bracket after it) that ends
// the text (table bars aside) or has a space or a no-break space after it;
// npos when none does.
// A colon ending the text ends it too (a paragraph that introduces a list).
size_t sentenceEnd(std::string_view plain) {
  std::string_view t = base::TrimSpace(plain);
  while (!t.empty() && (t.back() == '|' || t.back() == ' ')) t.remove_suffix(1);
  if (t.ends_with(":")) return t.size();
  // Three full stops ending the text right after a letter cut it off
  // there: a teaser's summary cut to length ("…back up and running a...")
  // ends no sentence, and neither does a stop before it ("U.S. and
  // Canadian consumers of its servic..."). A word or two after the last
  // sentence is a marker ("Continued...", "But..."): that sentence ended.
  bool cut_off = t.size() >= 4 && t.ends_with("...") &&
                 std::isalnum(static_cast<unsigned char>(t[t.size() - 4]));
  size_t found = lastSentenceEnd(t, cut_off);
  if (cut_off)
    return found != std::string_view::npos &&
                   wordsIn(t.substr(found)) < kArticleOverRoot.closing_line_words
               ? found
               : std::string_view::npos;
  return found;
}

// The first word of a text, lower-cased: letters, digits and other
// scripts' characters, up to a space, a no-break space or a sign ("" when
// it has none).
std::string firstWord(std::string_view text) {
  std::string word;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool nbsp = c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0';
    bool letter = !nbsp && (std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80));
    if (letter)
      word += char(std::tolower(static_cast<unsigned char>(c)));
    else if (!word.empty())
      break;
  }
  return word;
}

// A line of Markdown without its images, whose alternative text is no link
// text: line itself when it has none, else out (which it fills).
std::string_view withoutImages(std::string_view line, std::string& out) {
  if (line.find("![") == std::string_view::npos) return line;
  out.clear();
  for (size_t i = 0; i < line.size();) {
    size_t img = line.find("![", i);
    size_t mid = img == std::string_view::npos ? img : line.find("](", img);
    size_t end = mid == std::string_view::npos ? mid : line.find(')', mid);
    if (end == std::string_view::npos) {
      out += line.substr(i);
      break;
    }
    out += line.substr(i, img - i);
    i = end + 1;
  }
  return out;
}

bool proseLine(std::string_view line) {
  // A word takes a byte at least, and stripping the marks never lengthens
  // a text that holds no NUL (no byte that could read as a placeholder of
  // its own): such a line shorter than the words asked is none.
  if (line.size() < static_cast<size_t>(kArticleOverRoot.prose_line_words) &&
      line.find('\0') == std::string_view::npos)
    return false;
  std::string stripped, no_images;
  std::string_view plain = StripMarkdown(line, stripped);
  int words = wordsIn(plain);
  return words >= kArticleOverRoot.prose_line_words &&
         sentenceEnd(plain) != std::string_view::npos &&
         linkWordsIn(withoutImages(line, no_images)) < kArticleOverRoot.line_link_share * words;
}

}  // namespace quarn::extract
