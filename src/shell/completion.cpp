/*
 * Completes the word that ends at the cursor and lays out the candidates in columns. Complete
 * walks back to the start of the word, gives up on numbers and inside strings, and gathers matches
 * in a set, which sorts them and drops duplicates. A dotted word is matched against the columns of
 * one table, a word after a table keyword against table names first, and other words against
 * keywords and all names. Each candidate begins with the word exactly as typed, so the insertion
 * is simply what follows it.
 */
#include "shell/completion.h"

#include <algorithm>
#include <set>

#include "sql/lexer.h"

namespace kelvane::shell {

namespace {

// The dot counts as part of a word so that "users.na" reaches Complete in one piece and is split
// there.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return Lower(a) == Lower(b); });
}

// Whether the cursor stands inside a quoted string: strings have no escapes, so an odd number of
// quotes before it means one is open.
bool InsideString(std::string_view text) { return std::ranges::count(text, '\'') % 2 == 1; }

void AddKeywords(std::string_view word, std::set<std::string>* out) {
  // The typed letters are kept and only the rest follows their case, since completion can append
  // but not rewrite: "sel" gives "select", "SEL" gives "SELECT" and "Sel" gives "SelECT".
  const bool lower = std::ranges::none_of(word, [](char c) { return c >= 'A' && c <= 'Z'; });
  for (const std::string_view keyword : sql::KeywordTexts()) {
    if (!StartsWithIgnoringCase(keyword, word)) continue;
    std::string shown(word);
    for (const char c : keyword.substr(word.size())) shown += lower ? Lower(c) : Upper(c);
    out->insert(std::move(shown));
  }
}

void AddNames(std::string_view word, const std::vector<std::string>& names,
              std::set<std::string>* out) {
  for (const std::string& name : names) {
    if (name.starts_with(word)) out->insert(name);
  }
}

// Whether the word before the one at `start` is a keyword that a table name follows: FROM, JOIN,
// INTO or UPDATE, in any letter case.
bool AfterTableKeyword(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // Without a blank before it, the word starts the text or follows some other byte, such as a
  // parenthesis, and no keyword directly precedes it.
  if (end == start) return false;
  std::size_t begin = end;
  while (begin > 0 && IsWordByte(text[begin - 1])) --begin;
  const std::string_view previous = text.substr(begin, end - begin);
  for (const std::string_view keyword : {"from", "join", "into", "update"}) {
    // The equal sizes turn the prefix test into a comparison of whole words.
    if (previous.size() == keyword.size() && StartsWithIgnoringCase(previous, keyword)) {
      return true;
    }
  }
  return false;
}

// Needs at least one candidate, because it starts from the first. Each round cuts the prefix at
// the first difference: "user_id" and "username" leave "user".
std::string CommonPrefix(const std::set<std::string>& candidates) {
  std::string prefix = *candidates.begin();
  for (const std::string& candidate : candidates) {
    const auto [a, b] = std::ranges::mismatch(prefix, candidate);
    prefix.erase(static_cast<std::size_t>(a - prefix.begin()));
  }
  return prefix;
}

}  // namespace

Completion Complete(std::string_view before_cursor, const Vocabulary& vocabulary) {
  std::size_t start = before_cursor.size();
  while (start > 0 && IsWordByte(before_cursor[start - 1])) --start;
  const std::string_view word = before_cursor.substr(start);
  // Quotes are not word bytes, so counting those before the word is enough to tell whether the
  // cursor is in a string.
  if (word.empty() || (word[0] >= '0' && word[0] <= '9') ||
      InsideString(before_cursor.substr(0, start))) {
    return {};
  }

  std::set<std::string> found;
  if (const std::size_t dot = word.find('.'); dot != std::string_view::npos) {
    const std::string_view table = word.substr(0, dot);
    const std::string_view column = word.substr(dot + 1);
    for (const auto& [name, columns] : vocabulary.tables) {
      // The table must match exactly, letter case included; only the column part may be
      // incomplete.
      if (name != table) continue;
      for (const std::string& c : columns) {
        if (c.starts_with(column)) found.insert(std::string(table) + "." + c);
      }
    }
  } else {
    if (AfterTableKeyword(before_cursor, start)) {
      // A table name comes next: the tables go first, and the rest only when none fits.
      for (const auto& [name, columns] : vocabulary.tables) {
        if (name.starts_with(word)) found.insert(name);
      }
    }
    // Also reached after a table keyword when no table fits, so the word can still complete to
    // something else.
    if (found.empty()) {
      AddKeywords(word, &found);
      AddNames(word, vocabulary.databases, &found);
      for (const auto& [name, columns] : vocabulary.tables) {
        if (name.starts_with(word)) found.insert(name);
        AddNames(word, columns, &found);
      }
    }
  }
  if (found.empty()) return {};

  Completion completion;
  if (found.size() == 1) {
    // A single match is finished with a space, ready for the next word: "sel" with only "select"
    // found inserts "ect ".
    completion.insertion = found.begin()->substr(word.size()) + " ";
  } else {
    // The common prefix is never shorter than the word, so substr stays in range; it adds nothing
    // when the candidates differ right after the word.
    completion.insertion = CommonPrefix(found).substr(word.size());
  }
  completion.candidates.assign(found.begin(), found.end());
  return completion;
}

std::string FormatCandidates(const std::vector<std::string>& candidates, std::size_t width) {
  std::size_t widest = 0;
  for (const std::string& candidate : candidates) widest = std::max(widest, candidate.size());
  // The two extra columns separate neighbours and keep the divisor above zero even for an empty
  // list.
  const std::size_t cell = widest + 2;
  // With width 80 and a widest name of 10 bytes, a cell is 12 and a line holds 6. A name wider
  // than the line still gets a line to itself.
  const std::size_t per_line = std::max<std::size_t>(1, width / cell);
  std::string text;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The last entry of a line gets a line feed in place of padding, so that no line ends in
    // blanks.
    const bool last_on_line = (i + 1) % per_line == 0 || i + 1 == candidates.size();
    text += candidates[i];
    if (last_on_line) {
      text += '\n';
    } else {
      text.append(cell - candidates[i].size(), ' ');
    }
  }
  return text;
}

}  // namespace kelvane::shell
