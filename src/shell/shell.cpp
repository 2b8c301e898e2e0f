#include "shell/shell.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "shell/commands.h"
#include "shell/completion.h"
#include "shell/interrupts.h"
#include "shell/line_editor.h"
#include "shell/line_input.h"
#include "shell/line_reader.h"
#include "shell/local_backend.h"
#include "shell/print_result.h"
#include "shell/statement_gatherer.h"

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

// What Tab completes besides keywords: the databases, and the tables and columns of the selected
// one. Nothing when the backend cannot see the catalogue.
Vocabulary VocabularyOf(const Backend& backend) {
  Vocabulary vocabulary;
  if (!backend.has_catalogue()) return vocabulary;
  if (auto names = backend.ListDatabases()) vocabulary.databases = *std::move(names);
  if (const auto db = backend.SelectedDatabase()) {
    for (const std::shared_ptr<storage::Table>& table : db->Tables()) {
      std::vector<std::string> columns;
      for (const storage::Column& column : table->schema().columns) columns.push_back(column.name);
      vocabulary.tables.emplace_back(table->name(), std::move(columns));
    }
  }
  return vocabulary;
}

constexpr std::string_view kGreeting = "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n";
constexpr std::string_view kTerminalHint =
    "End a statement with ';' to run it (it may span several lines); 'help' lists the "
    "commands.\n";
constexpr std::string_view kPrompt = "> ";
constexpr std::string_view kContinuationPrompt = "-> ";

enum class Dispatch { kStatement, kDone, kQuit };

// One run of the shell: the loop, and what it keeps between lines.
class Session {
 public:
  Session(Backend& backend, const ShellIo& io, LineInput& input, int interrupt_fd)
      : backend_(backend), io_(io), input_(input), interrupts_(interrupt_fd) {
    if (interrupt_fd >= 0) backend_.WatchInterrupts(interrupt_fd);
  }

  // The loop; returns what Run returns.
  bool Loop() {
    std::string line;
    while (true) {
      const LineEvent event =
          input_.Next(statement_.empty() ? kPrompt : kContinuationPrompt, &line);
      if (event == LineEvent::kInterrupted) {
        statement_.Clear();
        continue;
      }
      if (event == LineEvent::kEnded) {
        // A cut line may be half a statement, so nothing after it runs; said aloud, since the
        // session would otherwise look finished.
        if (input_.end() != InputEnd::kTooLong) return true;
        Write(io_.output,
              fmt::format("Error: line exceeds {} bytes; session ended\n", kMaxLineBytes));
        return false;
      }
      if (statement_.empty() && IsBlank(line)) continue;
      const Dispatch dispatch = RunShellCommand(line);
      if (dispatch == Dispatch::kQuit) return true;
      if (dispatch == Dispatch::kDone) continue;
      if (!input_.terminal()) {
        // On pipes and files each line is a statement of its own, as it always was.
        RunStatement(line);
      } else {
        if (!statement_.Add(line)) continue;
        input_.Remember(statement_.history_entry());
        RunStatement(statement_.text());
        statement_.Clear();
      }
      if (!backend_.alive()) return false;
    }
  }

 private:
  // Runs `line` when it is a shell command. Commands match the line exactly as typed: " ls" or
  // "EXIT" is a statement. At the start of a statement every command counts; while one is being
  // gathered only the backslash commands do (no statement line begins with a backslash outside a
  // string), so that a word such as "help" or "ls" may still be a name in it.
  Dispatch RunShellCommand(const std::string& line) {
    const bool at_start = statement_.empty();
    if (!at_start && (statement_.inside_string() || !line.starts_with('\\'))) {
      return Dispatch::kStatement;
    }
    const bool listing = line == "ls" || line == "list" || line == "ls tables";
    if (line != "exit" && !listing && !IsShellCommand(line)) return Dispatch::kStatement;
    input_.Remember(line);
    if (line == "exit") return Dispatch::kQuit;
    std::string text;
    if (line == "ls tables") {
      ListTables(backend_, &text);
    } else if (listing) {
      ListDatabases(backend_, &text);
    } else if (RunCommand(line, backend_, &state_, &text) == CommandAction::kQuit) {
      return Dispatch::kQuit;
    }
    Write(io_.output, text);
    return Dispatch::kDone;
  }

  void RunStatement(std::string_view statement) {
    // A Ctrl-C from before the statement was entered has nothing left to cancel.
    interrupts_.Clear();
    const auto started = std::chrono::steady_clock::now();
    // A statement's invalid UTF-8 is repaired as the data files store it, so that memory never
    // holds two texts that the next load would read as one.
    // Values given by \bind go with this statement only.
    const std::vector<value::Value> params = std::exchange(state_.params, {});
    auto result = backend_.Execute(RepairUtf8(statement), params);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    std::string text;
    if (!result) {
      text = fmt::format("Error: {}\n", result.error().message());
    } else {
      FormatResult(*result, &text);
    }
    if (state_.timing) text += fmt::format("Time: {:.3f} ms\n", took.count());
    if (!WriteUnlessInterrupted(io_.output, text, interrupts_)) {
      Write(io_.output, CancelledNotice());
    }
  }

  Backend& backend_;
  const ShellIo& io_;
  LineInput& input_;
  Interrupts interrupts_;
  ShellState state_;
  // The statement being gathered on a terminal; always empty on pipes.
  StatementGatherer statement_;
};

}  // namespace

bool Start(storage::Registry* registry, const ShellIo& io) {
  LocalBackend backend(registry);
  return Run(backend, io);
}

bool Run(Backend& backend, const ShellIo& io) {
  const std::unique_ptr<LineInput> input =
      OpenLineInput(io.input_fd, io.output, io.stop_fd, DefaultHistoryPath(),
                    [&backend] { return VocabularyOf(backend); });
  std::string greeting(kGreeting);
  if (input->terminal()) greeting += kTerminalHint;
  Write(io.output, greeting);
  // Ctrl-C on a terminal cancels a statement's output; elsewhere it stays a stop signal.
  const int interrupt_fd = input->terminal() && io.claim_interrupts ? io.claim_interrupts() : -1;
  return Session(backend, io, *input, interrupt_fd).Loop();
}

}  // namespace kelvane::shell
