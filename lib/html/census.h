// What names a document's elements may carry: a census that lets a
// selector that needs a tag, class, id or attribute the document never had
// be refused without walking the page.
//
// The census is a superset. It holds every element tag name (lower-cased),
// attribute name (lower-cased), class token, class attribute value and id
// value that an element of the document had at any time since the census
// was taken: it grows as nodes are made, attributes set and elements
// renamed, and never shrinks when nodes go or values change. So "absent"
// is exact (no element of the document, attached or detached, has it) and
// "present" only means "may be". A kind that outgrows kMaxEntries stops
// being listed and answers "may be" from then on, so that a page of a
// million distinct ids costs bounded memory.
//
// The Document takes its census on the first question (one pass over the
// nodes it has made) and keeps it up to date from then on; see
// Document::TakeCensus. A copy of a whole document carries a copy of its
// source's census, when the source has one: the copy's elements carry a
// subset of what the source's did, so the superset holds for it too.
// Records belong to the document's single owner;
// questions may come from several threads at once (a mutex guards the
// memo of value scans), as any const access to a document may.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quarn::lib::html {

class Node;

class Census {
 public:
  // Past this many distinct entries of one kind, the kind answers "may be".
  static constexpr size_t kMaxEntries = size_t{1} << 15;

  Census() = default;
  // The same entries in the same order, and the answers kept for value
  // questions (which stay exact, as they index that order). Not copied:
  // the roles of attribute names known by address, as another document
  // interns its names elsewhere.
  Census(const Census& other);
  Census& operator=(const Census&) = delete;

  // The white space that separates class tokens, as selectors read it.
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  }

  // Records an element: its tag and every attribute.
  void AddElement(const Node& n);
  void AddTag(std::string_view tag);
  // name as stored (an interned view, so repeats are told by address).
  void AddAttr(std::string_view name, std::string_view value);

  // lower: a lower-cased name.
  bool MayHaveTag(std::string_view lower) const;
  bool MayHaveAttr(std::string_view lower) const;
  bool MayHaveClass(std::string_view token) const;
  bool MayHaveId(std::string_view id) const;
  // Whether some class (id) value recorded may satisfy match; key names the
  // question, so that its answer is kept and later asked only of the values
  // recorded since.
  bool AnyClassValue(const std::string& key,
                     const std::function<bool(std::string_view)>& match) const;
  bool AnyIdValue(const std::string& key, const std::function<bool(std::string_view)>& match) const;

 private:
  // Looks strings up by view, without making a string of the key.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  // One kind of entry: the distinct strings, in the order first recorded.
  struct Kind {
    bool full = false;  // outgrew kMaxEntries: everything "may be"
    std::unordered_set<std::string, Hash, Equal> set;
    std::vector<const std::string*> order;  // into set, whose nodes stay put
    // Whether s was new.
    bool Add(std::string_view s);
    // Too many to be worth listing: from now on everything may be here.
    void Saturate();
    bool Has(std::string_view s) const { return full || set.find(s) != set.end(); }
    // Becomes a copy of other, order included (pointing into its own set).
    void CopyFrom(const Kind& other);
  };
  // An interned attribute name by its address and size, which tell names
  // apart without reading them.
  struct NameKey {
    const char* data;
    size_t size;
    bool operator==(const NameKey&) const = default;
  };
  struct NameKeyHash {
    size_t operator()(const NameKey& k) const {
      return std::hash<const void*>()(k.data) * 31 + k.size;
    }
  };
  enum class Role : unsigned char { Other, Class, Id };
  struct Scan {
    size_t seen = 0;  // values of order looked at
    bool found = false;
  };
  bool AnyValue(const Kind& kind, std::unordered_map<std::string, Scan>& memo,
                const std::string& key, const std::function<bool(std::string_view)>& match) const;

  Kind tags_, attrs_, classes_, tokens_, ids_;
  // Attribute names already recorded, and what their values are for.
  std::unordered_map<NameKey, Role, NameKeyHash> names_seen_;
  std::string last_tag_;    // the tag recorded last, for runs of one tag
  std::string last_class_;  // the class value recorded last, for runs of one value
  bool has_last_class_ = false;
  mutable std::mutex memo_mu_;
  mutable std::unordered_map<std::string, Scan> class_scans_, id_scans_;
};

}  // namespace quarn::lib::html
