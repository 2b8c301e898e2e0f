/*
 * Checks how TabWriter lays out tab-separated text in columns, by comparing the whole output
 * string with the expected spacing. Text goes in through Write calls, and Flush comes before the
 * string handed to the writer is read. The table of cases runs through a helper with minimum width
 * 0 and padding 2, while the later tests drive the writer directly to cover reuse and other
 * settings.
 */
#include "shell/tab_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::shell {
namespace {

std::string Align(const std::vector<std::string>& writes) {
  std::string out;
  TabWriter writer(&out, 0, 2);
  for (const std::string& text : writes) writer.Write(text);
  writer.Flush();
  return out;
}

struct AlignCase {
  const char* name;
  std::vector<std::string> writes;
  std::string expected;
};

// In the first case the widest first cell, "aaaa", makes its column 4 + 2 = 6 wide, so "a" is
// followed by five spaces.
TEST(TabWriterTest, AlignsColumnsLikeGoTabwriter) {
  const std::vector<AlignCase> cases = {
      {"columns padded to widest cell plus two, last cell unpadded",
       {"a\tbbb\tc\naaaa\tb\tlonger last\n"},
       "a     bbb  c\naaaa  b    longer last\n"},
      {"widths count characters, not bytes",
       {"\xc3\xa9t\xc3\xa9\tx\nabcd\ty\n\xe2\x82\xac\tz\n"},
       "\xc3\xa9t\xc3\xa9   x\nabcd  y\n\xe2\x82\xac     z\n"},
      {"an invalid byte counts as one character", {"\xc3x\tb\nabc\tc\n"}, "\xc3x   b\nabc  c\n"},
      {"a column block ends at a line without that column",
       {"aaaa\tb\tc\nx\ty\nz\tw\tv\n"},
       "aaaa  b  c\nx     y\nz     w  v\n"},
      {"a single-cell line separates blocks", {"a\tb\nccccc\nddd\te\n"}, "a  b\nccccc\nddd  e\n"},
      {"empty cells are padded too", {"\tb\nxx\ty\n"}, "    b\nxx  y\n"},
      {"a trailing tab pads the cell before it", {"a\t\nbb\tc\n"}, "a   \nbb  c\n"},
      {"cells split across writes", {"na", "me\tt", "ype\nid\tINT\n"}, "name  type\nid    INT\n"},
      {"vertical tab ends a cell like a tab", {"a\vb\nccc\vd\n"}, "a    b\nccc  d\n"},
      {"form feed ends the block and prints as a line feed", {"a\tb\fccc\td\n"}, "a  b\nccc  d\n"},
      {"escaped text keeps tabs and takes no width for the escapes",
       {"\xff"
        "a\tb\xff\tc\nd\te\n"},
       "\xff"
       "a\tb\xff  c\nd    e\n"},
      {"a final line without line end is written as is", {"a\tb\nccc\td"}, "a    b\nccc  d"},
      {"nothing", {}, ""},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Align(c.writes), c.expected);
  }
}

// The first block's column is 8 wide; if that width outlived Flush, "c" would be padded to 8
// instead of 1 + 2 = 3.
TEST(TabWriterTest, StartsAfreshAfterFlush) {
  std::string out;
  TabWriter writer(&out, 0, 2);
  writer.Write("aaaaaa\tb\n");
  writer.Flush();
  writer.Write("c\td\n");
  writer.Flush();
  EXPECT_EQ(out, "aaaaaa  b\nc  d\n");
}

TEST(TabWriterTest, MinimumWidthAndPaddingApply) {
  std::string out;
  TabWriter writer(&out, 5, 1);
  // "abcdef" needs 6 + 1 = 7, more than the minimum of 5, so 7 is the width.
  writer.Write("a\tb\nabcdef\tc\n");
  writer.Flush();
  EXPECT_EQ(out, "a      b\nabcdef c\n");

  out.clear();
  TabWriter narrow(&out, 5, 1);
  // The longest first cell needs only 2 + 1 = 3, so the minimum of 5 sets the width.
  narrow.Write("a\tb\nab\tc\n");
  narrow.Flush();
  EXPECT_EQ(out, "a    b\nab   c\n");
}

}  // namespace
}  // namespace kelvane::shell
