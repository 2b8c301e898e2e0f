#include "shell/commands.h"

#include <fmt/format.h>

#include <vector>

#include "shell/describe.h"
#include "shell/help_text.h"

namespace kelvane::shell {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

void Describe(const std::vector<std::string_view>& words, const Backend& backend,
              std::string* out) {
  if (!backend.has_catalogue()) {
    out->append("Error: \\d is not available over a connection (see help)\n");
    return;
  }
  if (words.size() > 2) {
    out->append("Error: \\d takes at most one table name, as in \\d users\n");
    return;
  }
  const std::shared_ptr<const storage::Database> db = backend.SelectedDatabase();
  if (db == nullptr) {
    out->append("Error: no database selected\n");
    return;
  }
  if (words.size() == 1) {
    out->append(DescribeDatabase(*db));
    return;
  }
  if (auto text = DescribeTable(*db, words[1]); text) {
    out->append(*text);
  } else {
    out->append(fmt::format("Error: {}\n", text.error().message()));
  }
}

}  // namespace

bool IsShellCommand(std::string_view line) { return line == "help" || line.starts_with('\\'); }

CommandAction RunCommand(std::string_view line, const Backend& backend, ShellState* state,
                         std::string* out) {
  const std::vector<std::string_view> words = SplitWords(line);
  const std::string_view name = words.empty() ? line : words[0];
  if (name == "help" || name == "\\?") {
    out->append(HelpText(backend.has_catalogue()));
  } else if (name == "\\q") {
    return CommandAction::kQuit;
  } else if (name == "\\d") {
    Describe(words, backend, out);
  } else if (name == "\\timing") {
    if (words.size() > 2 || (words.size() == 2 && words[1] != "on" && words[1] != "off")) {
      out->append("Error: \\timing takes on or off, or nothing to switch\n");
      return CommandAction::kContinue;
    }
    state->timing = words.size() == 2 ? words[1] == "on" : !state->timing;
    out->append(state->timing ? "Timing is on.\n" : "Timing is off.\n");
  } else {
    out->append(
        fmt::format("Error: unknown command {}; type help for the list of commands\n", name));
  }
  return CommandAction::kContinue;
}

}  // namespace kelvane::shell
