#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace kelvane {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

// What a text reads back as after the JSON writer stored it.
std::string StoredAndReadBack(const std::string& text) {
  std::string json;
  json::Writer writer(&json, json::Layout::kIndented);
  writer.String(text);
  const Expected<value::Value> read = json::ParseValue(json);
  if (!read || !read->is_string()) {
    ADD_FAILURE() << "not a string: " << json;
    return "";
  }
  return read->AsString();
}

TEST(RepairUtf8Test, ReplacesEachInvalidByteAsTheFilesStoreIt) {
  const std::string f = kFffd;
  const struct {
    std::string text;
    std::string repaired;
  } cases[] = {
      {"", ""},
      {"plain ascii 'x' = 1", "plain ascii 'x' = 1"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // The two usernames that once both reached disk as x<U+FFFD>.
      {"x\xFF", "x" + f},
      {"x\xFE", "x" + f},
      // A sequence cut short: its lead byte goes, what follows is judged on its own.
      {"\xE2\x82", f + f},
      {"\xE2\x82z", f + f + "z"},
      // Overlong forms, encoded surrogates and code points above U+10FFFF are invalid too.
      {"\xC0\xAF", f + f},
      {"\xED\xA0\x80", f + f + f},
      {"\xF4\x90\x80\x80", f + f + f + f},
      // A stray continuation byte between valid characters.
      {"\xC3\xA9\x80\xC3\xA9", "\xC3\xA9" + f + "\xC3\xA9"},
      // Control bytes are valid UTF-8 and stay.
      {std::string("a\0b\x01", 4), std::string("a\0b\x01", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairUtf8(c.text), c.repaired) << c.text;
    // What memory holds after the repair is exactly what a save and a load give back.
    EXPECT_EQ(StoredAndReadBack(c.text), c.repaired) << c.text;
    EXPECT_EQ(StoredAndReadBack(c.repaired), c.repaired) << c.text;
  }
}

}  // namespace
}  // namespace kelvane
