/*
 * Scans the line once with a single index, and the character at that index picks the branch.
 * Quoted, escaped and bare pieces all append to one pending word, so touching pieces join: --in='a
 * b'x comes out as the single word --in=a bx. A blank or the end of the line finishes the word.
 * The first error returns at once and discards the words gathered so far.
 */
#include "extract/shellwords.h"

#include "lib/base/format.h"

namespace quarn::extract {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isOperator(char c) {
  return c == '|' || c == '&' || c == ';' || c == '<' || c == '>';
}

}  // namespace

Result<std::vector<std::string>> SplitShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a word has started (it may still be empty: '')
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (isBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be emptied before the next word
      // appends to it.
      word.clear();
      in_word = false;
      ++i;
      continue;
    }
    // Set before the branches so that a pair of empty quotes, which appends nothing, still yields
    // a word.
    in_word = true;
    if (c == '\\') {
      if (i + 1 >= line.size()) return Fail(lib::base::NewError("trailing backslash"));
      word += line[i + 1];
      i += 2;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos)
        return Fail(lib::base::NewError("unterminated single quote"));
      word.append(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char d = line[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\') {
          // Leaves closed false, so a backslash ending the line inside double quotes is reported
          // as an unterminated quote, not as a trailing backslash.
          if (i + 1 >= line.size()) break;
          word += line[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return Fail(lib::base::NewError("unterminated double quote"));
    } else if (isOperator(c)) {
      // Quoted and escaped operators never get here because their branches consume them; a bare
      // one fails even in mid-word, as in a>b.
      return Fail(
          Errorf("unquoted %q: commands run without a shell; quote it to pass it as an "
                 "argument",
                 std::string(1, c)));
    } else {
      word += c;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace quarn::extract
