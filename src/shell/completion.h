// Tab completion for the shell's line editor: keywords, database names, and the table and column
// names of the selected database, for the word that ends at the cursor.
//
// Keywords match without regard to letter case and are completed in the case the word is typed
// in (lower case when the word has no upper-case letter); names match and complete exactly, since
// statements name tables and columns exactly. A word "table.col" completes the columns of that
// table. Right after FROM, JOIN, INTO or UPDATE only table names are offered, as long as one of
// them fits the word; otherwise everything is, as elsewhere.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_SHELL_COMPLETION_H_
#define KELVANE_SHELL_COMPLETION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::shell {

// The names the shell can complete besides keywords.
struct Vocabulary {
  std::vector<std::string> databases;
  // Each table of the selected database with its column names.
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
};

struct Completion {
  // What to insert at the cursor: the rest of the one candidate and a space, or the longest
  // continuation that all candidates share; empty when there is nothing to add.
  std::string insertion;
  // Every candidate, sorted and without repeats, each beginning with the word as typed.
  std::vector<std::string> candidates;
};

// Completes the word (letters, digits, "_" and ".") that ends `before_cursor`, the line's text
// up to the cursor. No candidates when the word is empty, starts with a digit, or stands inside a
// quoted string.
Completion Complete(std::string_view before_cursor, const Vocabulary& vocabulary);

// `candidates` laid out in columns for a screen `width` characters wide, each line ending with a
// line feed.
std::string FormatCandidates(const std::vector<std::string>& candidates, std::size_t width);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_COMPLETION_H_
