#include "shell/tab_writer.h"

#include <algorithm>

#include "base/utf8.h"

namespace kelvane::shell {

namespace {

constexpr char kEscape = '\xff';

// The number of characters in `text`, each byte outside a valid sequence counting as one.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(DecodeCharacter(text).length);
    ++count;
  }
  return count;
}

}  // namespace

TabWriter::TabWriter(std::string* out, int min_width, int padding)
    : out_(out),
      min_width_(min_width > 0 ? static_cast<std::size_t>(min_width) : 0),
      padding_(padding > 0 ? static_cast<std::size_t>(padding) : 0) {
  Reset();
}

void TabWriter::Write(std::string_view text) {
  std::size_t n = 0;  // start of the text not yet appended
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (escaped_) {
      if (ch == kEscape) {
        Append(text.substr(n, i + 1 - n));
        n = i + 1;
        EndEscape();
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        const std::size_t cells = TerminateCell(ch == '\t');
        if (ch == '\n' || ch == '\f') {
          AddLine();
          // A line of one cell takes part in no column, so nothing below it can change how
          // the lines above are aligned: they can go out now.
          if (ch == '\f' || cells == 1) Flush();
        }
        break;
      }
      case kEscape:
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;  // the escape byte stays in the cell's text
        escaped_ = true;
        break;
      default:
        break;
    }
  }
  Append(text.substr(n));
}

void TabWriter::Flush() {
  if (cell_.size > 0) {
    if (escaped_) EndEscape();
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
  Reset();
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  escaped_ = false;
  lines_.clear();
  widths_.clear();
  AddLine();
}

void TabWriter::AddLine() { lines_.emplace_back(); }

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += CharacterCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

std::size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  std::vector<Cell>& line = lines_.back();
  line.push_back(cell_);
  cell_ = Cell{};
  return line.size();
}

void TabWriter::EndEscape() {
  UpdateWidth();
  // The escape bytes are counted by UpdateWidth but take no room on the screen. An escape cut
  // short by a flush has only its opening byte; its width never drops below zero.
  cell_.width = cell_.width >= 2 ? cell_.width - 2 : 0;
  pos_ = buf_.size();
  escaped_ = false;
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_->append(buf_, pos, c.size);
        pos += c.size;
      }
      if (j < widths_.size()) out_->append(widths_[j] - c.width, ' ');
    }
    if (i + 1 == lines_.size()) {
      // The line being collected has no line end yet: write what it holds so far.
      out_->append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      out_->push_back('\n');
    }
  }
  return pos;
}

std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  const std::size_t column = widths_.size();
  for (std::size_t current = line0; current < line1; ++current) {
    // The last cell of a line is in no column, so a line has a cell in `column` only when it
    // has more cells after it.
    if (column + 1 >= lines_[current].size()) continue;

    // A block of this column starts here: the lines above it are complete.
    pos = WriteLines(pos, line0, current);
    line0 = current;

    std::size_t width = min_width_;
    for (; current < line1; ++current) {
      const std::vector<Cell>& line = lines_[current];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + padding_);
    }

    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    // `current` is the first line after the block; it has no cell in this column, so the
    // loop may step past it.
    line0 = current;
  }
  return WriteLines(pos, line0, line1);
}

}  // namespace kelvane::shell
