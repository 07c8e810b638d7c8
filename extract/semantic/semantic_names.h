// The class and id vocabulary of the semantic strategy: the tokens that
// name chrome and listings and the name tests that read them.
//
// Thread safety: the tests read constant tables; a namedKinds belongs to
// one walk on one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/mode.h"
#include "lib/html/dom.h"

namespace quarn::extract {

std::vector<std::string> nameTokens(std::string_view text);
bool hasChromeToken(const std::unordered_set<std::string>& set,
                    const std::vector<std::string>& tokens);
// "chrome", "listing" or "".
std::string nameKind(std::string_view name);
bool tagIsChrome(std::string_view tag);
std::string namedKind(const lib::html::Node* e, std::string_view pageURL);
// namedKind's answers, the parts read from the element's name (its class
// list and id) kept by that name: a page's names repeat across its
// elements, so a walk that asks each element reads each distinct name
// once, and the name asked last is told without a look-up. For one walk
// of one page, on one thread; past kKept names the rest are read each
// time, so memory stays bounded.
class namedKinds {
 public:
  static constexpr size_t kKept = size_t{1} << 14;
  std::string of(const lib::html::Node* e, std::string_view pageURL);

 private:
  struct answer {
    std::string kind;  // nameKind of the name
    bool toc = false;  // named as a table of contents (read when kind is "")
  };
  std::unordered_map<std::string, answer> known_;
  // The class and id values asked last, and their answer in known_ (whose
  // entries stay put); null before the first.
  std::string last_class_, last_id_;
  const answer* last_ = nullptr;
};
bool chromeNamedOn(const Mode& mode);
bool chromeNamed(const lib::html::Node* e, const Mode& mode);
bool inPageLinksOnly(const lib::html::Node* e, std::string_view pageURL);
bool inPageLink(std::string_view href, std::string_view pageURL);
// Lower-cased, runs of non-letters/numbers made one space, trimmed.
std::string normalizeText(std::string_view t);

namespace semantic_detail {

// What a class or id piece names behind a framework's short lower-case
// prefix of one to three letters ("Pager" of "ipsPager", "Hide" of
// "jsHide"): the rest from its first capital letter, or "" when the piece
// has no such prefix.
std::string_view afterShortPrefix(std::string_view piece);

}  // namespace semantic_detail

}  // namespace quarn::extract
