/*
 * Answers the shell's own commands by appending text to the caller's string, errors included, so a
 * mistyped command does not end the shell. RunCommand splits the line into words, strips closing
 * semicolons and picks a handler by the first word. Handlers that read the catalogue ask
 * HasCatalogue first, while \bind and \timing change the ShellState that outlives the line. \bind
 * works on the raw line instead of the words, because its JSON may contain spaces.
 */
#include "shell/commands.h"

#include <fmt/format.h>

#include <vector>

#include "shell/describe.h"
#include "shell/help_text.h"
#include "wire/request.h"

namespace kelvane::shell {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v'; }

// The words are views into `text` and must not outlive it.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // White space at the end of the text leaves i equal to start, and no empty word is added.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Drops the semicolons that end the command, and a word they leave empty: statements end with
// one, and the hand that types "\d users;" after a statement means "\d users". The command's
// name itself stays whole ("\;" is no command).
void DropTrailingSemicolons(std::vector<std::string_view>* words) {
  while (!words->empty()) {
    std::string_view& last = words->back();
    // Worked out again in each round, because removing an emptied argument can make the name the
    // last word. "\d ;;" first loses its second word and then stops at "\d"; "\d;" is cut to the
    // same two bytes.
    const bool is_name = words->size() == 1;
    while (last.size() > (is_name ? 2u : 0u) && last.back() == ';') last.remove_suffix(1);
    if (!last.empty()) return;
    words->pop_back();
  }
}

// False, after the line that says so, when `command` cannot run over a connection.
bool HasCatalogue(std::string_view command, const Backend& backend, std::string* out) {
  if (backend.has_catalogue()) return true;
  out->append(fmt::format("Error: {} is not available over a connection (see help)\n", command));
  return false;
}

void Describe(const std::vector<std::string_view>& words, const Backend& backend,
              std::string* out) {
  if (!HasCatalogue("\\d", backend, out)) return;
  if (words.size() > 2) {
    out->append("Error: \\d takes at most one table name, as in \\d users\n");
    return;
  }
  // Holding the shared pointer keeps the database alive while its description is built.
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

// \dt: the tables with their row counts, as \d prints them.
void DescribeTables(const std::vector<std::string_view>& words, const Backend& backend,
                    std::string* out) {
  // Describe makes the same check, but its error would name \d instead of \dt.
  if (!HasCatalogue("\\dt", backend, out)) return;
  if (words.size() > 1) {
    out->append("Error: \\dt takes no table name; \\d TABLE describes one table\n");
    return;
  }
  // With the name as the only word, Describe takes the branch that covers the whole database.
  Describe(words, backend, out);
}

// \l: the databases, as ls prints them.
void ListDatabasesCommand(const std::vector<std::string_view>& words, const Backend& backend,
                          std::string* out) {
  if (!HasCatalogue("\\l", backend, out)) return;
  if (words.size() > 1) {
    out->append("Error: \\l takes no arguments\n");
    return;
  }
  ListDatabases(backend, out);
}

// \bind [VALUES]: the values, a JSON array, that the next statement's `?` placeholders take
// (as a request's "params" carries them); nothing when none are given.
void Bind(std::string_view line, ShellState* state, std::string* out) {
  // The cut by length is right because the line begins with a backslash and its first word has
  // already matched \bind, perhaps with semicolons attached.
  std::string_view values = line.substr(std::string_view("\\bind").size());
  // Blanks and semicolons may be mixed at the end, as in "[1, 2] ; ;". Only the end is trimmed, so
  // a semicolon inside a string such as ["a;b"] is kept.
  while (!values.empty() && (IsSpace(values.back()) || values.back() == ';')) {
    values.remove_suffix(1);
  }
  while (!values.empty() && IsSpace(values.front())) values.remove_prefix(1);
  if (values.empty()) {
    state->params.clear();
    return;
  }
  // Decoded into a local first, so that a bad list leaves the values bound earlier in place.
  Expected<std::vector<value::Value>> params = wire::DecodeParams(values);
  if (!params) {
    out->append(fmt::format(
        "Error: \\bind takes a JSON array of values, as in \\bind [\"O'Brien\", 3]: {}\n",
        params.error().message()));
    return;
  }
  state->params = *std::move(params);
}

}  // namespace

// "help" has to be the whole line: "help me" and "help;" are not commands here, whereas a
// backslash line is taken whatever follows.
bool IsShellCommand(std::string_view line) { return line == "help" || line.starts_with('\\'); }

CommandAction RunCommand(std::string_view line, const Backend& backend, ShellState* state,
                         std::string* out) {
  std::vector<std::string_view> words = SplitWords(line);
  if (line.starts_with('\\')) DropTrailingSemicolons(&words);
  // A blank line has no words, and the fallback keeps words[0] from being read then.
  const std::string_view name = words.empty() ? line : words[0];
  if (name == "help" || name == "\\?") {
    out->append(HelpText(backend.has_catalogue()));
  } else if (name == "\\q") {
    return CommandAction::kQuit;
  } else if (name == "\\d") {
    Describe(words, backend, out);
  } else if (name == "\\dt") {
    DescribeTables(words, backend, out);
  } else if (name == "\\l") {
    ListDatabasesCommand(words, backend, out);
  } else if (name == "\\bind") {
    Bind(line, state, out);
  } else if (name == "\\timing") {
    // Arguments are checked before the state changes, so a bad one leaves timing as it was.
    if (words.size() > 2 || (words.size() == 2 && words[1] != "on" && words[1] != "off")) {
      out->append("Error: \\timing takes on or off, or nothing to switch\n");
      return CommandAction::kContinue;
    }
    // An explicit on or off can be repeated without effect, while the bare command flips the
    // current setting.
    state->timing = words.size() == 2 ? words[1] == "on" : !state->timing;
    out->append(state->timing ? "Timing is on.\n" : "Timing is off.\n");
  } else {
    out->append(
        fmt::format("Error: unknown command {}; type help for the list of commands\n", name));
  }
  return CommandAction::kContinue;
}

void ListDatabases(const Backend& backend, std::string* out) {
  const auto names = backend.ListDatabases();
  if (!names) {
    out->append(fmt::format("Error listing databases: {}\n", names.error().message()));
    return;
  }
  // An empty list prints just this heading, unlike ListTables, which has a sentence for that case.
  out->append("Available databases:\n");
  for (const std::string& name : *names) out->append(fmt::format("  - {}\n", name));
}

void ListTables(const Backend& backend, std::string* out) {
  const auto names = backend.ListTables();
  if (!names) {
    out->append(fmt::format("Error listing tables: {}\n", names.error().message()));
    return;
  }
  if (names->empty()) {
    out->append("No tables found in current database.\n");
    return;
  }
  out->append("Available tables:\n");
  for (const std::string& name : *names) out->append(fmt::format("  - {}\n", name));
}

}  // namespace kelvane::shell
