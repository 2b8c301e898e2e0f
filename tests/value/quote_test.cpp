#include "value/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::value {
namespace {

TEST(QuoteTest, EscapesLikeGoQuotedStrings) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      // Plain text, ASCII space and punctuation kept.
      {"", R"("")"},
      {"VARCHAR", R"("VARCHAR")"},
      {"VAR CHAR(10)", R"q("VAR CHAR(10)")q"},
      {"it's ~`{}", R"("it's ~`{}")"},
      // Quotes and backslashes.
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {R"(\")", R"("\\\"")"},
      // Control characters: the named escapes, then \xNN.
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"\x01\x1b\x1f", R"("\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      // Printable non-ASCII characters stay as they are, whatever their length.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself is printable
      // Bytes that are not valid UTF-8, one escape per byte.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"caf\xc3", R"("caf\xc3")"},                    // truncated sequence at the end
      {"\xe2\x82x", R"("\xe2\x82x")"},                // truncated sequence before ASCII
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong encoding of "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
      {"\xc3\xa9\xc3", "\"\xc3\xa9\\xc3\""},
      // Valid but not printable: \u with four hex digits, \U with eight.
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
      {"\xc2\xad", R"("\u00ad")"},                   // soft hyphen
      {"\xc2\xa1", "\"\xc2\xa1\""},                  // inverted exclamation mark, printable
      {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space
      {"\xe2\x80\x83", R"("\u2003")"},               // em space
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xe2\x80\xae", R"("\u202e")"},               // right-to-left override
      {"\xe3\x80\x80", R"("\u3000")"},               // ideographic space
      {"\xef\xbb\xbf", R"("\ufeff")"},               // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},               // private use
      {"\xef\xbf\xbf", R"("\uffff")"},               // noncharacter
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},       // supplementary private use
      {"\xf3\xa0\x84\x80", "\"\xf3\xa0\x84\x80\""},  // variation selector, printable
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.quoted) << c.quoted;
}

}  // namespace
}  // namespace kelvane::value
