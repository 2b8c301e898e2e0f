#include "shell/shell.h"

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "shell/line_reader.h"
#include "shell/print_result.h"

namespace kelvane::shell {

namespace {

void Write(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// The code point of the UTF-8 sequence at the start of `text` and its length, or (-1, 1) when
// the bytes there are not valid UTF-8.
std::pair<char32_t, std::size_t> DecodeCharacter(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  constexpr std::pair<char32_t, std::size_t> kInvalid = {static_cast<char32_t>(-1), 1};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xC2) return kInvalid;
  if (lead < 0xE0) {
    if (!continuation(1, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((lead & 0x1F) << 6 | (byte(1) & 0x3F)), 2};
  }
  if (lead < 0xF0) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F)),
            3};
  }
  if (lead < 0xF5) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF) ||
        !continuation(3, 0x80, 0xBF)) {
      return kInvalid;
    }
    return {static_cast<char32_t>((lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 |
                                  (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F)),
            4};
  }
  return kInvalid;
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
    const auto [c, length] = DecodeCharacter(line);
    if (!IsWhiteSpace(c)) return false;
    line.remove_prefix(length);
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

void Start(storage::Registry* registry, const ShellIo& io) {
  Write(io.output, "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n");
  engine::Engine engine(nullptr, registry);
  LineReader reader(io.input_fd, io.stop_fd);
  std::string line;
  while (true) {
    Write(io.output, "> ");
    if (!reader.Next(&line)) return;
    if (IsBlank(line)) continue;
    // Commands match the line exactly as typed: " ls" or "EXIT" is a statement.
    if (line == "exit" || line == "\\q") return;
    if (line == "ls" || line == "list") {
      ListDatabases(*registry, io.output);
    } else if (line == "ls tables") {
      ListTables(engine, io.output);
    } else if (auto result = engine.Execute(line); !result) {
      Write(io.output, fmt::format("Error: {}\n", result.error().message()));
    } else {
      PrintResult(io.output, *result);
    }
  }
}

}  // namespace kelvane::shell
