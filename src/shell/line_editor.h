// LineEditor: the shell's input on a terminal, through libedit.
//
// Emacs-style editing: arrow keys, Home/End, word moves (Alt-B/Alt-F, Ctrl-Left/Right), history
// with Up/Down and incremental search with Ctrl-R, Tab completion (see completion.h). Ctrl-C
// discards the line being typed (Next says so, and the caller prompts again); Ctrl-D on an empty
// line ends the input as the end of a file does. The history is loaded from a file when the editor
// opens and written back, its last kHistoryLines lines, when it closes; a file that cannot be read
// or written is left alone without a word.
//
// While a line is being read the terminal does not turn Ctrl-C into SIGINT (the editor reads it
// as a key); between lines it does, and the program's signal handling decides what SIGINT means
// (the shell has it cancel a statement's output). The stop descriptor ends a read at once, as for
// LineReader.
//
// Not thread-safe: one thread (the shell's) opens, reads and closes the editor.

#ifndef KELVANE_SHELL_LINE_EDITOR_H_
#define KELVANE_SHELL_LINE_EDITOR_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/completion.h"
#include "shell/line_input.h"

struct editline;  // libedit's EditLine

namespace kelvane::shell {

// How many lines the history file keeps.
inline constexpr int kHistoryLines = 1000;

struct LineEditorOptions {
  int input_fd = 0;  // a terminal; not closed by the editor
  std::FILE* output = stdout;
  int stop_fd = -1;          // readable once the shell must stop; -1 for none
  std::string history_path;  // "" keeps no history file
  // The names Tab completes besides keywords; asked at each Tab. Null: keywords only.
  std::function<Vocabulary()> vocabulary;
};

class LineEditor final : public LineInput {
  struct Passkey {};

 public:
  // An editor over the terminal `options.input_fd`, or null when libedit cannot start.
  static std::unique_ptr<LineEditor> Open(LineEditorOptions options);

  LineEditor(Passkey, LineEditorOptions options);
  // Writes the history file and hands the terminal back as it was.
  ~LineEditor() override;

  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  LineEvent Next(std::string_view prompt, std::string* line) override;
  InputEnd end() const override { return end_; }
  void Remember(const std::string& entry) override;
  bool terminal() const override { return true; }

 private:
  struct State;

  // libedit's callbacks; each finds the editor through the handle's client data.
  static int ReadChar(::editline* el, wchar_t* out);
  static char* Prompt(::editline* el);
  static unsigned char OnInterrupt(::editline* el, int key);
  static unsigned char OnComplete(::editline* el, int key);

  // Whether the stop descriptor is readable, without waiting.
  bool StopRequested() const;
  // The terminal's width in columns.
  std::size_t ScreenWidth() const;

  const LineEditorOptions options_;
  std::string prompt_;
  InputEnd end_ = InputEnd::kNone;
  // Set by the callbacks while el_gets runs.
  bool interrupted_ = false;
  bool stopped_ = false;
  bool read_failed_ = false;
  // libedit's handles and the locale it works in; declared last so that they go first.
  std::unique_ptr<State> state_;
};

// "$HOME/.kelvane_history", or "" when HOME is unset or empty.
std::string DefaultHistoryPath();

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_LINE_EDITOR_H_
