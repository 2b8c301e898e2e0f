#include "shell/shell.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "shell/line_reader.h"
#include "shell/print_result.h"
#include "base/utf8.h"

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

void ListDatabases(const storage::Registry& registry, std::FILE* out) {
  const auto names = registry.List();
  if (!names) {
    Write(out, fmt::format("Error listing databases: {}\n", names.error().message()));
    return;
  }
  std::string text = "Available databases:\n";
  for (const std::string& name : *names) text += fmt::format("  - {}\n", name);
  Write(out, text);
}

void ListTables(const engine::Engine& engine, std::FILE* out) {
  const auto names = engine.ListTables();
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

}  // namespace

bool Start(storage::Registry* registry, const ShellIo& io) {
  Write(io.output, "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n");
  engine::Engine engine(nullptr, registry);
  LineReader reader(io.input_fd, io.stop_fd);
  std::string line;
  while (true) {
    Write(io.output, "> ");
    if (!reader.Next(&line)) {
      // A cut line may be half a statement, so nothing after it runs; said aloud, since the
      // session would otherwise look finished.
      if (reader.end() != InputEnd::kTooLong) return true;
      Write(io.output, fmt::format("Error: line exceeds {} bytes; session ended\n", kMaxLineBytes));
      return false;
    }
    if (IsBlank(line)) continue;
    // Commands match the line exactly as typed: " ls" or "EXIT" is a statement.
    if (line == "exit" || line == "\\q") return true;
    // A statement's invalid UTF-8 is repaired as the data files store it, so that memory never
    // holds two texts that the next load would read as one.
    if (line == "ls" || line == "list") {
      ListDatabases(*registry, io.output);
    } else if (line == "ls tables") {
      ListTables(engine, io.output);
    } else if (auto result = engine.Execute(RepairUtf8(line)); !result) {
      Write(io.output, fmt::format("Error: {}\n", result.error().message()));
    } else {
      PrintResult(io.output, *result);
    }
  }
}

}  // namespace kelvane::shell
