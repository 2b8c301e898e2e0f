// TabWriter: aligns tab-separated cells into columns, the way Go's text/tabwriter does with
// left-aligned cells, no flags, and a space as the padding character.
//
// Text is a stream of cells: a horizontal tab ('\t') or vertical tab ('\v') ends a cell, a line
// feed ('\n') or form feed ('\f') ends a cell and its line. The cell that ends a line belongs to
// no column and is written without padding. A column block is a run of consecutive lines that
// all have a cell in that column; every cell of a block is padded with spaces to the width of the
// block's widest cell plus `padding` (at least `min_width`). Widths count UTF-8 characters (a
// byte that is not part of valid UTF-8 counts as one). A form feed, and a line of a single cell,
// end every block, so what came before is aligned and written then. Text between two 0xFF bytes
// is escaped: tabs and line ends inside it are plain text, and the two 0xFF bytes are written but
// take no width.
//
// Not thread-safe: one writer per output.

#ifndef KELVANE_SHELL_TAB_WRITER_H_
#define KELVANE_SHELL_TAB_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::shell {

class TabWriter {
 public:
  // Appends aligned text to *out, which must outlive the writer.
  TabWriter(std::string* out, int min_width, int padding);

  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  // Takes more text. Lines are buffered until their column blocks are known.
  void Write(std::string_view text);

  // Aligns and writes everything buffered, a final line without a line end included, and
  // starts afresh. The caller must flush once it has written everything.
  void Flush();

 private:
  struct Cell {
    std::size_t size = 0;   // bytes
    std::size_t width = 0;  // characters
    bool htab = false;      // ended by '\t' rather than '\v'
  };

  void Reset();
  void AddLine();
  void Append(std::string_view text);
  // Counts the characters buffered since the last update into the current cell.
  void UpdateWidth();
  // Ends the current cell and returns the number of cells of its line so far.
  std::size_t TerminateCell(bool htab);
  void EndEscape();
  // Writes lines [line0, line1) whose column widths are known; returns the new buffer position.
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  // Finds the column blocks of lines [line0, line1) right of the known widths and writes them.
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);

  std::string* const out_;
  const std::size_t min_width_;
  const std::size_t padding_;

  std::string buf_;                       // the text of every buffered cell, without separators
  std::size_t pos_ = 0;                   // end of the text already counted into cell_.width
  Cell cell_;                             // the cell being collected
  bool escaped_ = false;                  // inside 0xFF ... 0xFF
  std::vector<std::vector<Cell>> lines_;  // the last one is the line being collected
  std::vector<std::size_t> widths_;       // widths of the columns left of the current one
};

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_TAB_WRITER_H_
