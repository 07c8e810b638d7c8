/*
 * Records the tags, attribute names, class values, class tokens and ids of elements, and answers
 * whether one may occur. Each kind is a set for lookups plus a list in order of first sight, which
 * lets a value question resume where it last stopped. Adding goes through short cuts for repeated
 * tags, class values and attribute names before touching the sets. Once a kind is full it answers
 * yes to everything, and full class values take the tokens with them.
 */
#include "lib/html/census.h"

#include "lib/html/dom.h"

namespace quarn::lib::html {
namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool HasUpper(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

std::string LowerString(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace

// A false result means either a repeat or a full kind, so callers that care must look at full. The
// 32768th distinct string is still listed; the next one saturates the kind.
bool Census::Kind::Add(std::string_view s) {
  if (full || set.find(s) != set.end()) return false;
  if (set.size() >= kMaxEntries) {
    Saturate();
    return false;
  }
  order.push_back(&*set.emplace(s).first);
  return true;
}

// Expects an empty target. Pointers are taken from this set's own nodes, as those of other would
// dangle once it goes.
void Census::Kind::CopyFrom(const Kind& other) {
  full = other.full;
  set.reserve(other.set.size());
  order.reserve(other.order.size());
  for (const std::string* s : other.order) order.push_back(&*set.emplace(*s).first);
}

Census::Census(const Census& other)
    : last_tag_(other.last_tag_),
      last_class_(other.last_class_),
      has_last_class_(other.has_last_class_) {
  tags_.CopyFrom(other.tags_);
  attrs_.CopyFrom(other.attrs_);
  classes_.CopyFrom(other.classes_);
  tokens_.CopyFrom(other.tokens_);
  ids_.CopyFrom(other.ids_);
  // Value questions on other threads may be writing the source's memos, so these are copied under
  // its lock.
  std::lock_guard<std::mutex> lock(other.memo_mu_);
  class_scans_ = other.class_scans_;
  id_scans_ = other.id_scans_;
}

// order points into set, so both are emptied together.
void Census::Kind::Saturate() {
  full = true;
  set = {};
  order = {};
}

void Census::AddElement(const Node& n) {
  AddTag(n.data);
  for (const Attribute& a : n.attrs) AddAttr(a.name, a.value);
}

void Census::AddTag(std::string_view tag) {
  // Pages give long runs of one tag (paragraphs, list items, cells).
  if (tag == last_tag_ && !tag.empty()) return;
  last_tag_.assign(tag);
  if (!HasUpper(tag)) {
    tags_.Add(tag);
    return;
  }
  tags_.Add(LowerString(tag));
}

void Census::AddAttr(std::string_view name, std::string_view value) {
  Role role = Role::Other;
  NameKey key{name.data(), name.size()};
  if (auto it = names_seen_.find(key); it != names_seen_.end()) {
    role = it->second;
  } else {
    role = EqualFold(name, "class") ? Role::Class : EqualFold(name, "id") ? Role::Id : Role::Other;
    // Beyond the limit a name's role is worked out again each time, which costs time but changes
    // no answer.
    if (names_seen_.size() < kMaxEntries) names_seen_.emplace(key, role);
    if (HasUpper(name))
      attrs_.Add(LowerString(name));
    else
      attrs_.Add(name);
  }
  if (role == Role::Id) {
    ids_.Add(value);
    return;
  }
  if (role != Role::Class) return;
  // Pages give long runs of one class value (list items, table cells).
  if (has_last_class_ && value == last_class_) return;
  last_class_.assign(value);
  has_last_class_ = true;
  if (!classes_.Add(value)) {
    // Tokens come from the values listed: with those no longer listed,
    // neither are they.
    if (classes_.full) tokens_.Saturate();
    return;
  }
  // Splits on white space and skips empty pieces: " a  bc" gives "a" and "bc".
  for (size_t i = 0; i < value.size();) {
    while (i < value.size() && IsSpace(value[i])) ++i;
    size_t j = i;
    while (j < value.size() && !IsSpace(value[j])) ++j;
    if (j > i) tokens_.Add(value.substr(i, j - i));
    i = j;
  }
}

bool Census::MayHaveTag(std::string_view lower) const {
  return tags_.Has(lower);
}

bool Census::MayHaveAttr(std::string_view lower) const {
  return attrs_.Has(lower);
}

bool Census::MayHaveClass(std::string_view token) const {
  return tokens_.Has(token);
}

bool Census::MayHaveId(std::string_view id) const {
  return ids_.Has(id);
}

bool Census::AnyValue(const Kind& kind, std::unordered_map<std::string, Scan>& memo,
                      const std::string& key,
                      const std::function<bool(std::string_view)>& match) const {
  // Held while match runs, so match must not ask this census another value question: the mutex is
  // not recursive.
  std::lock_guard<std::mutex> lock(memo_mu_);
  if (kind.full) return true;
  // Values are only ever added: a match found stays found, and a question
  // asked before needs only the values recorded since.
  Scan& scan = memo[key];
  // With three values seen without a match and five now listed, only the last two are tried.
  for (; !scan.found && scan.seen < kind.order.size(); ++scan.seen)
    if (match(*kind.order[scan.seen])) scan.found = true;
  return scan.found;
}

bool Census::AnyClassValue(const std::string& key,
                           const std::function<bool(std::string_view)>& match) const {
  return AnyValue(classes_, class_scans_, key, match);
}

bool Census::AnyIdValue(const std::string& key,
                        const std::function<bool(std::string_view)>& match) const {
  return AnyValue(ids_, id_scans_, key, match);
}

}  // namespace quarn::lib::html
