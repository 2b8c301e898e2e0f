#include "shell/statement_gatherer.h"

namespace kelvane::shell {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool StatementGatherer::Add(std::string_view line) {
  if (!empty_) {
    text_ += '\n';
    history_entry_ += inside_string_ ? '\n' : ' ';
  }
  empty_ = false;
  text_ += line;
  history_entry_ += line;

  char last = '\0';  // the last character that is not white space
  // A quoted name ends on its own line (it holds no line break), and a ' inside it opens no
  // string.
  bool inside_name = false;
  for (const char c : line) {
    if (c == '\'' && !inside_name) inside_string_ = !inside_string_;
    if (c == '"' && !inside_string_) inside_name = !inside_name;
    if (!IsSpace(c)) last = c;
  }
  // A ';' that is the last character and inside a string would leave the string open, so outside
  // a string at the end means the ';' is outside one too.
  return !inside_string_ && last == ';';
}

void StatementGatherer::Clear() {
  text_.clear();
  history_entry_.clear();
  empty_ = true;
  inside_string_ = false;
}

}  // namespace kelvane::shell
