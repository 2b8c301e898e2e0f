// LineInput: where the shell's lines come from. On pipes and files a LineReader behind a plain
// prompt; when standard input and output are both terminals, the line editor.
//
// Not thread-safe: the shell's thread reads.

#ifndef KELVANE_SHELL_LINE_INPUT_H_
#define KELVANE_SHELL_LINE_INPUT_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/completion.h"
#include "shell/line_reader.h"

namespace kelvane::shell {

// What a read brought.
enum class LineEvent {
  kLine,         // a line
  kInterrupted,  // Ctrl-C discarded the line being typed (line editor only)
  kEnded,        // the input has ended; see LineInput::end()
};

class LineInput {
 public:
  virtual ~LineInput() = default;

  // Shows `prompt`, then stores the next line, without its line end, in *line and returns kLine.
  // Returns kInterrupted when the person at the terminal discarded the line with Ctrl-C (*line is
  // then unchanged), and kEnded once the input has ended (see end()); every later call returns
  // kEnded too.
  virtual LineEvent Next(std::string_view prompt, std::string* line) = 0;

  // Why Next returned kEnded (kNone while it has not).
  virtual InputEnd end() const = 0;

  // Takes note of a line or statement the shell took, for the history. Nothing on pipes.
  virtual void Remember(const std::string& /*entry*/) {}

  // Whether a person types the lines: true for the line editor, false on pipes and files.
  virtual bool terminal() const { return false; }
};

// Reads lines from `fd` with a LineReader and writes each prompt to `out` first, exactly as
// given: the byte-for-byte behaviour of the shell on pipes.
class PipeInput final : public LineInput {
 public:
  // `fd` and `out` must outlive the input; neither is closed. `stop_fd` as for LineReader.
  PipeInput(int fd, std::FILE* out, int stop_fd);

  LineEvent Next(std::string_view prompt, std::string* line) override;
  InputEnd end() const override { return reader_.end(); }

 private:
  LineReader reader_;
  std::FILE* const out_;
};

// The shell's input over `input_fd` and `output`: the line editor when both are terminals and
// the editor can start (its history in `history_path`, "" for none; names to complete from
// `vocabulary`), otherwise a PipeInput.
std::unique_ptr<LineInput> OpenLineInput(int input_fd, std::FILE* output, int stop_fd,
                                         std::string history_path,
                                         std::function<Vocabulary()> vocabulary);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_LINE_INPUT_H_
