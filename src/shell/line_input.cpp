/*
 * Picks where lines come from, the editor on a terminal or a LineReader behind a plain prompt
 * elsewhere, and implements the latter.
 */
#include "shell/line_input.h"

#include <unistd.h>

#include <utility>

#include "shell/line_editor.h"

namespace kelvane::shell {

PipeInput::PipeInput(int fd, std::FILE* out, int stop_fd) : reader_(fd, stop_fd), out_(out) {}

LineEvent PipeInput::Next(std::string_view prompt, std::string* line) {
  std::fwrite(prompt.data(), 1, prompt.size(), out_);
  // A prompt such as "> " has no line feed, so without the flush it could stay buffered while the
  // read blocks.
  std::fflush(out_);
  return reader_.Next(line) ? LineEvent::kLine : LineEvent::kEnded;
}

std::unique_ptr<LineInput> OpenLineInput(int input_fd, std::FILE* output, int stop_fd,
                                         std::string history_path,
                                         std::function<Vocabulary()> vocabulary) {
  if (::isatty(input_fd) == 1 && ::isatty(::fileno(output)) == 1) {
    // Both moved arguments may be spent even when Open yields nothing; the PipeInput fallback
    // needs neither.
    if (auto editor = LineEditor::Open({.input_fd = input_fd,
                                        .output = output,
                                        .stop_fd = stop_fd,
                                        .history_path = std::move(history_path),
                                        .vocabulary = std::move(vocabulary)})) {
      return editor;
    }
  }
  return std::make_unique<PipeInput>(input_fd, output, stop_fd);
}

}  // namespace kelvane::shell
