#include "server/request_framer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::server {
namespace {

// What a framer yields from a stream delivered in `chunks`.
struct Framed {
  std::vector<std::string> values;
  // The failure text, if any.
  std::optional<std::string> error;
  // Whether the failure came before the input was closed, i.e. without waiting for more bytes.
  bool failed_before_close = false;
  bool ended = false;
};

// Drains every value the framer has; returns false on failure.
bool Drain(RequestFramer& framer, Framed& framed) {
  while (true) {
    std::string value;
    const auto step = framer.Take(&value);
    if (!step) {
      framed.error = step.error().message();
      return false;
    }
    if (*step == RequestFramer::Step::kNeedMore) return true;
    if (*step == RequestFramer::Step::kEnd) {
      framed.ended = true;
      return true;
    }
    framed.values.push_back(value);
  }
}

Framed Frame(const std::vector<std::string>& chunks,
             std::size_t max_value_bytes = RequestFramer::kDefaultMaxValueBytes) {
  Framed framed;
  RequestFramer framer(max_value_bytes);
  for (const std::string& chunk : chunks) {
    framer.Append(chunk);
    if (!Drain(framer, framed)) {
      framed.failed_before_close = true;
      return framed;
    }
  }
  framer.CloseInput();
  Drain(framer, framed);
  return framed;
}

struct FrameCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> values;
  bool ended;
};

TEST(RequestFramerTest, FindsWholeValues) {
  const std::vector<FrameCase> cases = {
      {"one value over several lines and reads",
       {"{\"query\":", "\n  \"USE main\"", "\n}\n"},
       {"{\"query\":\n  \"USE main\"\n}"},
       true},
      {"values back to back",
       {"{\"query\":\"a\"}{\"query\":\"b\"}"},
       {"{\"query\":\"a\"}", "{\"query\":\"b\"}"},
       true},
      {"values one byte at a time",
       {"{", "\"", "q", "\"", ":", "\"", "x", "\"", "}", " ", "[", "]"},
       {"{\"q\":\"x\"}", "[]"},
       true},
      {"brackets and escaped quotes inside strings",
       {R"({"query":"SELECT '}' \" {[ \\"} {"query":"]\\\""})"},
       {R"({"query":"SELECT '}' \" {[ \\"})", R"({"query":"]\\\""})"},
       true},
      {"a read ending right after a backslash",
       {R"({"query":"a\)", R"("}"})", "\n"},
       {R"({"query":"a\"}"})"},
       true},
      {"nesting",
       {R"({"a":{"b":[1,{"c":"]"}]},"query":"x"})"},
       {R"({"a":{"b":[1,{"c":"]"}]},"query":"x"})"},
       true},
      {"bare values",
       {"\"text\" 12 null true{\"query\":1}-3"},
       {"\"text\"", "12", "null", "true", "{\"query\":1}", "-3"},
       true},
      {"a number at the end of input", {"12"}, {"12"}, true},
      {"white space only", {" \r\n\t "}, {}, true},
      {"nothing", {}, {}, true},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Framed framed = Frame(c.chunks);
    EXPECT_EQ(framed.values, c.values);
    EXPECT_EQ(framed.error, std::nullopt);
    EXPECT_EQ(framed.ended, c.ended);
  }
}

TEST(RequestFramerTest, WaitsForTheRestOfAValue) {
  RequestFramer framer;
  std::string value = "untouched";
  framer.Append("{\"query\":\"SELECT 1\"");
  EXPECT_EQ(framer.Take(&value), RequestFramer::Step::kNeedMore);
  // A bare number may go on in the next read.
  framer.Append("} 42");
  ASSERT_EQ(framer.Take(&value), RequestFramer::Step::kValue);
  EXPECT_EQ(value, "{\"query\":\"SELECT 1\"}");
  EXPECT_EQ(framer.Take(&value), RequestFramer::Step::kNeedMore);
  framer.Append("0 ");
  ASSERT_EQ(framer.Take(&value), RequestFramer::Step::kValue);
  EXPECT_EQ(value, "420");
  EXPECT_EQ(framer.buffered(), 1u);
}

TEST(RequestFramerTest, EndsAValueAtAMismatchedBracketWithoutWaiting) {
  // The parser refuses what is handed on; the point is that the client is answered now rather
  // than when it closes its side.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a":[1}{"query":)", R"({"a":[1})"},
      {R"([{"query":"x"]])", R"([{"query":"x"])"},
      {R"({"a":"]"]  )", R"({"a":"]"])"},
      {"{]", "{]"},
  };
  for (const auto& [stream, expected] : cases) {
    SCOPED_TRACE(stream);
    RequestFramer framer;
    std::string value;
    framer.Append(stream);
    ASSERT_EQ(framer.Take(&value), RequestFramer::Step::kValue);
    EXPECT_EQ(value, expected);
  }
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> values;  // taken before the failure
  std::string error;
  bool before_close;
};

TEST(RequestFramerTest, RefusesBadStartsAtOnceAndTruncatedValuesAtTheEnd) {
  const std::vector<ErrorCase> cases = {
      {"plain text", {"h"}, {}, "invalid character 'h' looking for beginning of value", true},
      {"after a good value",
       {"{\"query\":\"x\"}\n]"},
       {"{\"query\":\"x\"}"},
       "invalid character ']' looking for beginning of value",
       true},
      {"a quote character",
       {"'"},
       {},
       "invalid character '\\'' looking for beginning of value",
       true},
      {"a control character",
       {"\x01"},
       {},
       "invalid character '\\x01' looking for beginning of value",
       true},
      {"a byte above ASCII",
       {"\xff"},
       {},
       "invalid character '\xc3\xbf' looking for beginning of value",
       true},
      {"end inside an object", {"{\"query\":\"x\""}, {}, "unexpected EOF", false},
      {"end inside a string", {"{\"query\":\"x}"}, {}, "unexpected EOF", false},
      {"end inside a bare string", {"\"abc"}, {}, "unexpected EOF", false},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Framed framed = Frame(c.chunks);
    EXPECT_EQ(framed.values, c.values);
    EXPECT_EQ(framed.error, c.error);
    EXPECT_EQ(framed.failed_before_close, c.before_close);
  }
}

TEST(RequestFramerTest, RefusesAValueLongerThanTheBoundAsSoonAsItIs) {
  const std::string exactly = R"({"query":"abcd"})";  // 16 bytes
  const std::string longer = R"({"query":"abcde"})";
  const std::string error = "request exceeds the limit of 16 bytes";
  std::vector<std::string> byte_by_byte;
  for (const char c : longer + " ") byte_by_byte.emplace_back(1, c);
  const std::vector<ErrorCase> refused = {
      {"in one read", {longer}, {}, error, true},
      {"one byte at a time", byte_by_byte, {}, error, true},
      {"with no end in sight", {"{\"query\":\"" + std::string(100, 'x')}, {}, error, true},
      {"a bare string", {"\"" + std::string(16, 's') + "\""}, {}, error, true},
      {"a bare number that goes on", {std::string(17, '1')}, {}, error, true},
      {"a bare number cut by the end", {std::string(15, '1'), "22"}, {}, error, true},
      {"after values that fit",
       {exactly + " " + exactly + longer},
       {exactly, exactly},
       error,
       true},
  };
  for (const ErrorCase& c : refused) {
    SCOPED_TRACE(c.name);
    const Framed framed = Frame(c.chunks, 16);
    EXPECT_EQ(framed.values, c.values);
    EXPECT_EQ(framed.error, c.error);
    EXPECT_EQ(framed.failed_before_close, c.before_close);
  }

  // White space between values does not count, and a value of exactly the bound is taken.
  const std::vector<FrameCase> taken = {
      {"exactly the bound", {exactly}, {exactly}, true},
      {"many values in one read", {exactly + exactly + exactly}, {exactly, exactly, exactly}, true},
      {"white space around",
       {std::string(100, ' '), exactly, std::string(100, '\n')},
       {exactly},
       true},
      {"a bare number at the end", {std::string(16, '7')}, {std::string(16, '7')}, true},
  };
  for (const FrameCase& c : taken) {
    SCOPED_TRACE(c.name);
    const Framed framed = Frame(c.chunks, 16);
    EXPECT_EQ(framed.values, c.values);
    EXPECT_EQ(framed.error, std::nullopt);
    EXPECT_EQ(framed.ended, c.ended);
  }
}

TEST(RequestFramerTest, AReaderThatTakesOnlyTheRoomNeverBuffersBeyondTheBound) {
  // Good values, then one that never ends, read the way the server reads: at most room() bytes.
  const std::string good = R"({"query":"USE main"})";
  std::string stream;
  for (int i = 0; i < 50; ++i) stream += good + "\n";
  stream += R"({"query":")" + std::string(1 << 20, 'x');
  constexpr std::size_t kBound = 64;
  RequestFramer framer(kBound);
  std::size_t position = 0;
  int values = 0;
  std::optional<std::string> error;
  while (!error && position < stream.size()) {
    const std::size_t room = framer.room();
    ASSERT_GE(room, 1u);
    const std::size_t n = std::min({room, std::size_t{4096}, stream.size() - position});
    framer.Append(std::string_view(stream).substr(position, n));
    position += n;
    EXPECT_LE(framer.buffered(), kBound + 1);
    while (true) {
      std::string value;
      const auto step = framer.Take(&value);
      if (!step) {
        error = step.error().message();
        break;
      }
      if (*step != RequestFramer::Step::kValue) break;
      EXPECT_EQ(value, good);
      ++values;
    }
  }
  EXPECT_EQ(values, 50);
  EXPECT_EQ(error, "request exceeds the limit of 64 bytes");
  // Refused one byte past the bound of the last value, not after reading the megabyte.
  EXPECT_EQ(position, 50 * (good.size() + 1) + kBound + 1);
}

}  // namespace
}  // namespace kelvane::server
