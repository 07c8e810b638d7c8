// Regular expressions with RE2 syntax and linear-time matching.
//
// Leftmost-first matching, submatch indices as byte offsets with -1 for
// groups that did not take part, an empty match never right after the
// previous match in the Find-all and Replace-all loops, and template
// expansion ("$1", "${1}", "$name", "${name}", "$$"). Compile
// errors read: "error parsing regexp: missing closing ): `(abc`".
//
// A Regexp is immutable after Compile and safe to share between threads;
// copies share the compiled program.
//
// Invalid UTF-8: a byte that is not valid UTF-8 in the searched
// text is matched by nothing but itself as a literal ("." does not match
// it). Texts reaching here are normally converted
// to valid UTF-8 first.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace re2 {
class RE2;
}

namespace quarn::lib::re {

// Byte offsets of a match and its groups: pairs [start, end) for the whole
// match and then each group; -1, -1 for a group that did not match.
using Index = std::vector<std::ptrdiff_t>;
// The text of the whole match and of each group; nullopt for a group that
// did not match (an empty group that matched is an empty string).
using Submatch = std::vector<std::optional<std::string>>;

class Regexp {
 public:
  // Compiles pattern; see the free function Compile.
  static Result<Regexp> Compile(std::string_view pattern);

  // The source pattern as given.
  const std::string& String() const;
  // The number of capturing groups.
  int NumSubexp() const;
  // The names of the groups; index 0 (the whole match) and unnamed groups
  // are "".
  const std::vector<std::string>& SubexpNames() const;
  // The index of the first group with that name, or -1.
  int SubexpIndex(std::string_view name) const;

  // True when s contains a match.
  bool MatchString(std::string_view s) const;

  // The leftmost match, or "" when none (see FindStringIndex to tell).
  std::string FindString(std::string_view s) const;
  // [start, end) of the leftmost match; empty when none.
  Index FindStringIndex(std::string_view s) const;
  // The leftmost match and its groups; empty when none.
  Submatch FindStringSubmatch(std::string_view s) const;
  // Offsets of the leftmost match and its groups; empty when none.
  Index FindStringSubmatchIndex(std::string_view s) const;

  // Successive non-overlapping matches; n < 0 means all, else at most n.
  // An empty match right after a previous match is not reported.
  std::vector<std::string> FindAllString(std::string_view s, int n) const;
  std::vector<Index> FindAllStringIndex(std::string_view s, int n) const;
  std::vector<Submatch> FindAllStringSubmatch(std::string_view s, int n) const;
  std::vector<Index> FindAllStringSubmatchIndex(std::string_view s, int n) const;

  // Replaces every match with the template expanded (see Expand).
  std::string ReplaceAllString(std::string_view src, std::string_view repl) const;
  // Replaces every match with repl as is.
  std::string ReplaceAllLiteralString(std::string_view src, std::string_view repl) const;
  // Replaces every match with fn(match).
  std::string ReplaceAllStringFunc(std::string_view src,
                                   const std::function<std::string(std::string_view)>& fn) const;

  // Appends the template expanded for one match to dst: "$name" or
  // "${name}" where a name is the longest run of letters, digits and '_';
  // a name of digits only is a group number; unknown or unmatched groups
  // give ""; "$$" gives "$"; a '$' not followed by a valid name is copied.
  void Expand(std::string& dst, std::string_view tmpl, std::string_view src,
              const Index& match) const;

  // Splits s around the matches. n > 0: at most n pieces, the last holding
  // the rest; n == 0: none; n < 0: all.
  std::vector<std::string> Split(std::string_view s, int n) const;

 private:
  struct Impl;
  explicit Regexp(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A built-in pattern (one known to be valid) compiled on its first use
// rather than when it is declared: a process pays only for the patterns its
// input asks about, and a table of them costs nothing until then. Any
// thread may use it: the first Get compiles (a caller that comes meanwhile
// waits the compile out), then every caller shares the one program. An
// invalid pattern aborts at that first use, as MustCompile does.
class LazyRegexp {
 public:
  explicit LazyRegexp(std::string_view pattern) : pattern_(pattern) {}
  LazyRegexp(const LazyRegexp&) = delete;
  LazyRegexp& operator=(const LazyRegexp&) = delete;

  // The compiled pattern.
  const Regexp& Get() const;
  const Regexp* operator->() const { return &Get(); }
  // The source pattern as given, without compiling it.
  const std::string& String() const { return pattern_; }

 private:
  std::string pattern_;
  mutable std::once_flag once_;
  mutable std::optional<Regexp> re_;
};

// Compiles a pattern in RE2 syntax with our dialect: "(?<name>...)" is
// accepted as "(?P<name>...)", several groups may share a name, and "\C"
// is refused. Inline flags such as "(?i)" apply. Nothing is logged.
Result<Regexp> Compile(std::string_view pattern);

// Compiles a pattern known to be valid (a built-in one); aborts otherwise.
Regexp MustCompile(std::string_view pattern);

// True when s contains a match of pattern.
Result<bool> MatchString(std::string_view pattern, std::string_view s);

// Escapes every regular-expression metacharacter in s, so the result
// matches s literally.
std::string QuoteMeta(std::string_view s);

}  // namespace quarn::lib::re
