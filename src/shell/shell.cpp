#include "shell/shell.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "shell/commands.h"
#include "shell/completion.h"
#include "shell/line_editor.h"
#include "shell/line_input.h"
#include "shell/line_reader.h"
#include "shell/local_backend.h"
#include "shell/print_result.h"

namespace kelvane::shell {

namespace {

void Write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Unicode's White_Space characters.
bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whether the line holds nothing but white space, the non-ASCII kinds included: a line of
// no-break spaces is as empty to the user as a line of blanks.
bool IsBlank(std::string_view line) {
  while (!line.empty()) {
    const DecodedCharacter c = DecodeCharacter(line);
    if (!IsWhiteSpace(c.code_point)) return false;
    line.remove_prefix(c.length);
  }
  return true;
}

void ListDatabases(const Backend& backend, std::FILE* out) {
  const auto names = backend.ListDatabases();
  if (!names) {
    Write(out, fmt::format("Error listing databases: {}\n", names.error().message()));
    return;
  }
  std::string text = "Available databases:\n";
  for (const std::string& name : *names) text += fmt::format("  - {}\n", name);
  Write(out, text);
}

void ListTables(const Backend& backend, std::FILE* out) {
  const auto names = backend.ListTables();
  if (!names) {
    Write(out, fmt::format("Error listing tables: {}\n", names.error().message()));
    return;
  }
  if (names->empty()) {
    Write(out, "No tables found in current database.\n");
    return;
  }
  std::string text = "Available tables:\n";
  for (const std::string& name : *names) text += fmt::format("  - {}\n", name);
  Write(out, text);
}

void RunStatement(Backend& backend, const std::string& line, const ShellState& state,
                  std::FILE* out) {
  const auto started = std::chrono::steady_clock::now();
  // A statement's invalid UTF-8 is repaired as the data files store it, so that memory never
  // holds two texts that the next load would read as one.
  auto result = backend.Execute(RepairUtf8(line));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  if (!result) {
    Write(out, fmt::format("Error: {}\n", result.error().message()));
  } else {
    PrintResult(out, *result);
  }
  if (state.timing) Write(out, fmt::format("Time: {:.3f} ms\n", took.count()));
}

// What Tab completes besides keywords: the databases, and the tables and columns of the selected
// one. Nothing when the backend cannot see the catalogue.
Vocabulary VocabularyOf(const Backend& backend) {
  Vocabulary vocabulary;
  if (!backend.has_catalogue()) return vocabulary;
  if (auto names = backend.ListDatabases()) vocabulary.databases = *std::move(names);
  if (const auto db = backend.SelectedDatabase()) {
    for (const auto& [name, table] : db->tables) {
      std::vector<std::string> columns;
      for (const storage::Column& column : table->schema().columns) columns.push_back(column.name);
      vocabulary.tables.emplace_back(name, std::move(columns));
    }
  }
  return vocabulary;
}

}  // namespace

bool Start(storage::Registry* registry, const ShellIo& io) {
  LocalBackend backend(registry);
  return Run(backend, io);
}

bool Run(Backend& backend, const ShellIo& io) {
  Write(io.output, "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n");
  const std::unique_ptr<LineInput> input =
      OpenLineInput(io.input_fd, io.output, io.stop_fd, DefaultHistoryPath(),
                    [&backend] { return VocabularyOf(backend); });
  ShellState state;
  std::string line;
  while (true) {
    if (!input->Next("> ", &line)) {
      // A cut line may be half a statement, so nothing after it runs; said aloud, since the
      // session would otherwise look finished.
      if (input->end() != InputEnd::kTooLong) return true;
      Write(io.output, fmt::format("Error: line exceeds {} bytes; session ended\n", kMaxLineBytes));
      return false;
    }
    if (IsBlank(line)) continue;
    input->Remember(line);
    // Commands match the line exactly as typed: " ls" or "EXIT" is a statement.
    if (line == "exit") return true;
    if (line == "ls" || line == "list") {
      ListDatabases(backend, io.output);
    } else if (line == "ls tables") {
      ListTables(backend, io.output);
    } else if (IsShellCommand(line)) {
      std::string text;
      const CommandAction action = RunCommand(line, backend, &state, &text);
      Write(io.output, text);
      if (action == CommandAction::kQuit) return true;
    } else {
      RunStatement(backend, line, state, io.output);
      if (!backend.alive()) return false;
    }
  }
}

}  // namespace kelvane::shell
