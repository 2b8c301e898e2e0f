// StatementGatherer: the lines of one statement typed or pasted over several lines on a terminal.
//
// A statement is complete when a line ends with ';' (white space after it aside) outside a string
// literal; until then the shell shows its continuation prompt and gathers. String literals are
// single-quoted and have no escapes, so a line break inside one is part of the string and a ';'
// inside one ends nothing.
//
// Not thread-safe: the shell's thread owns it.

#ifndef KELVANE_SHELL_STATEMENT_GATHERER_H_
#define KELVANE_SHELL_STATEMENT_GATHERER_H_

#include <string>
#include <string_view>

namespace kelvane::shell {

class StatementGatherer {
 public:
  // Adds the next line, without its line end. Returns whether the statement is now complete.
  bool Add(std::string_view line);

  // Whether no line has been added since the start or the last Clear.
  bool empty() const { return empty_; }

  // Whether the lines so far leave a string literal open.
  bool inside_string() const { return inside_string_; }

  // The statement as typed: its lines joined by line feeds.
  const std::string& text() const { return text_; }

  // The statement as one history entry: its lines joined by a space, or by a line feed where the
  // break falls inside a string literal (which holds that line feed).
  const std::string& history_entry() const { return history_entry_; }

  // Forgets every line.
  void Clear();

 private:
  std::string text_;
  std::string history_entry_;
  bool empty_ = true;
  bool inside_string_ = false;
};

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_STATEMENT_GATHERER_H_
