/*
 * Checks how a log record becomes one line of text and how that line reaches a stream. The pure
 * functions come first: quoting of values, timestamps with a given zone offset, and the whole line
 * built from both. ConsoleHandler is then tested on top of them, writing to a temporary file that
 * is read back and compared with what FormatTextLine gives. The local zone comes from the TZ
 * variable, which the whole process shares, so tests that depend on it set it through a guard for
 * their own scope.
 */
#include "log/console_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace kelvane::log {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

// Days plus nanoseconds add up in nanoseconds, which may be finer than the system clock's own
// unit. The explicit cast is needed because chrono does not convert to a coarser unit implicitly.
system_clock::time_point At(std::chrono::year_month_day date, nanoseconds time_of_day) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      sys_days(date).time_since_epoch() + time_of_day));
}

// A December date, so zones with northern daylight saving are on standard time: Central European
// Time is at +01:00.
constexpr auto kDay = std::chrono::year(2026) / 12 / 15;

// Everything a FILE* handler wrote, read back through a temporary file.
class CapturedFile {
 public:
  // The file made by tmpfile has no name to clean up and disappears when it is closed. This object
  // closes it, so a handler given the pointer must not write after the object is gone.
  CapturedFile() : file_(std::tmpfile()) {}
  ~CapturedFile() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  std::string Contents() const {
    // Buffered output is pushed out and the position moved to the start; C requires such a step
    // between writing to a stream and reading from it.
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    // Output longer than the buffer takes several rounds, and a read of zero bytes ends the loop.
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  std::FILE* file_;
};

// Quotes appear for an empty value, a space, an equals sign, a double quote, invalid UTF-8 or a
// character that doesn't print, such as U+00A0 or U+200B. A backslash alone does not call for
// quotes, but it is doubled once something else does. U+FFFD forces quotes yet stays raw inside
// them. The literal with the no-break space is split in two because the b of break would otherwise
// be read as another hex digit of \xa0.
TEST(TextValueTest, QuotesOnlyWhatCouldBeMisread) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"users", "users"},
      {"databases/main/users", "databases/main/users"},
      {"", R"("")"},
      {"table loaded", R"("table loaded")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"bell\a", R"("bell\a")"},
      {"nul\x01", R"("nul\x01")"},
      {"del\x7f", R"("del\x7f")"},
      {R"(back\slash)", R"(back\slash)"},
      {"<&>,;:'", "<&>,;:'"},
      {"h\xc3\xa9llo", "h\xc3\xa9llo"},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"bad\xff", R"("bad\xff")"},
      {"cut\xc3", R"("cut\xc3")"},
      {"line\xe2\x80\xa8sep", R"("line\u2028sep")"},
      {"bom\xef\xbb\xbf", R"("bom\ufeff")"},
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},
      {"zero\xe2\x80\x8bwidth", R"("zero\u200bwidth")"},
      {"private\xee\x80\x80", R"("private\ue000")"},
      {"lost\xef\xbf\xbd", "\"lost\xef\xbf\xbd\""},
      {"back\\slash \xc3\xa9", "\"back\\\\slash \xc3\xa9\""},
      {"back\\slash\xc3\xa9", "back\\slash\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextValue(c.text), c.written) << c.text;
}

// Fractions are cut, not rounded: 123,999,999 nanoseconds print as .123. A zero offset prints as
// Z, and others shift the clock and the date together: 23:30 at +01:00 becomes 00:30 the next day,
// and 00:15 on January 1 at -08:00 falls in the previous year. The 2024 case crosses into February
// 29.
TEST(FormatRfc3339MillisTest, MillisecondsTruncatedAndZoneOffset) {
  const struct {
    system_clock::time_point time;
    seconds offset;
    const char* text;
  } cases[] = {
      {At(kDay, hours(12) + minutes(5) + seconds(56) + milliseconds(123)), seconds(0),
       "2026-12-15T12:05:56.123Z"},
      {At(kDay, hours(12) + minutes(5) + seconds(56) + nanoseconds(123'999'999)), seconds(0),
       "2026-12-15T12:05:56.123Z"},
      {At(kDay, hours(12)), seconds(0), "2026-12-15T12:00:00.000Z"},
      {At(kDay, hours(12)), hours(1), "2026-12-15T13:00:00.000+01:00"},
      {At(kDay, hours(12)), -(hours(5) + minutes(30)), "2026-12-15T06:30:00.000-05:30"},
      {At(kDay, hours(23) + minutes(30)), hours(1), "2026-12-16T00:30:00.000+01:00"},
      {At(std::chrono::year(2026) / 1 / 1, minutes(15)), -hours(8),
       "2025-12-31T16:15:00.000-08:00"},
      {At(std::chrono::year(2024) / 2 / 28, hours(23)), hours(2), "2024-02-29T01:00:00.000+02:00"},
      {At(std::chrono::year(1999) / 7 / 4, milliseconds(7)), minutes(45),
       "1999-07-04T00:45:00.007+00:45"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatRfc3339Millis(c.time, c.offset), c.text) << c.text;
}

// Sets TZ for the duration of a test and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied into a string at once, since the pointer from getenv may stop being
    // valid when setenv changes the variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library reread TZ; changing the environment alone need not affect later local
    // time conversions.
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was not set before is removed again, as an empty TZ is not the same as
      // none.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set on entry.
  std::optional<std::string> saved_;
};

TEST(LocalUtcOffsetTest, FollowsTheZoneAndDaylightSaving) {
  {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(LocalUtcOffset(At(kDay, hours(12))), seconds(0));
  }
  {
    // POSIX zone strings count hours west of UTC as positive, so CET-1 means one hour east. The
    // rules start daylight saving on the last Sunday of March and end it on the last Sunday of
    // October at 03:00, which gives one hour in December and two in July.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(LocalUtcOffset(At(kDay, hours(12))), hours(1));
    EXPECT_EQ(LocalUtcOffset(At(std::chrono::year(2026) / 7 / 1, hours(12))), hours(2));
  }
  {
    // Five hours west with no daylight saving part, so the offset is negative.
    ScopedTimeZone zone("EST5");
    EXPECT_EQ(LocalUtcOffset(At(kDay, hours(12))), -hours(5));
  }
}

// The attributes cover text, integers, a boolean and an error, plus a key with a space and an
// empty value that both need quoting. The fixed time lets tests spell out the expected line.
Record TableLoaded(std::source_location source) {
  Record record;
  record.time = At(kDay, hours(12) + minutes(5) + seconds(56) + milliseconds(123));
  record.level = Level::kInfo;
  record.message = "table loaded";
  record.source = source;
  record.attrs = {{"table", "users"},
                  {"rows", 20},
                  {"path", "databases/main/users"},
                  {"unique_constraint", true},
                  {"delta", -3},
                  {"error", kelvane::Error("open x: no such file or directory")},
                  {"odd key", ""}};
  return record;
}

TEST(FormatTextLineTest, WholeLineInOrder) {
  // The location is taken once and used for both the record and the expected text, so the two name
  // the same line number.
  const auto here = std::source_location::current();
  const std::string source = fmt::format("{}:{}", here.file_name(), here.line());
  // Call sites are named relative to the project root.
  EXPECT_EQ(source.rfind("tests/log/console_handler_test.cpp:", 0), 0u) << source;

  // Attributes follow the message in the order they were added, keys are quoted by the same rules
  // as values, and an error is written as its message.
  EXPECT_EQ(FormatTextLine(TableLoaded(here), true, seconds(0)),
            "time=2026-12-15T12:05:56.123Z level=INFO source=" + source +
                R"( msg="table loaded" table=users rows=20 path=databases/main/users)"
                R"( unique_constraint=true delta=-3 error="open x: no such file or directory")"
                R"( "odd key"="")"
                "\n");
  // Without the source flag the source field is left out although the record still carries one.
  // The offset of one hour turns 12:05 into 13:05.
  Record plain = TableLoaded(here);
  plain.message = "ready";
  plain.attrs = {{"unique_constraint", false}};
  EXPECT_EQ(FormatTextLine(plain, false, hours(1)),
            "time=2026-12-15T13:05:56.123+01:00 level=INFO msg=ready unique_constraint=false\n");
}

TEST(FormatTextLineTest, LevelNames) {
  const struct {
    Level level;
    const char* name;
  } cases[] = {{Level::kDebug, "DEBUG"},
               {Level::kInfo, "INFO"},
               {Level::kWarn, "WARN"},
               {Level::kError, "ERROR"}};
  for (const auto& c : cases) {
    Record record = TableLoaded(std::source_location::current());
    record.level = c.level;
    // With no attributes left, the line ends right after the message.
    record.attrs.clear();
    EXPECT_EQ(FormatTextLine(record, false, seconds(0)),
              fmt::format("time=2026-12-15T12:05:56.123Z level={} msg=\"table loaded\"\n", c.name));
  }
}

TEST(ConsoleHandlerTest, WritesOneLinePerRecordInTheLocalZone) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  CapturedFile out;
  ConsoleHandler handler(out.get(), {.min_level = Level::kDebug, .add_source = true});
  const auto here = std::source_location::current();
  ASSERT_TRUE(handler.Handle(TableLoaded(here)));
  ASSERT_TRUE(handler.Handle(TableLoaded(here)));
  const std::string line = FormatTextLine(TableLoaded(here), true, hours(1));
  // Checks the zone against a literal as well, because the comparison below builds its expected
  // line with the same formatter the handler's output is measured by.
  EXPECT_NE(line.find("time=2026-12-15T13:05:56.123+01:00 "), std::string::npos) << line;
  EXPECT_EQ(out.Contents(), line + line);
}

// The minimum level itself is included.
TEST(ConsoleHandlerTest, EnabledFromTheMinimumLevelUp) {
  CapturedFile out;
  ConsoleHandler warn_up(out.get(), {.min_level = Level::kWarn});
  EXPECT_FALSE(warn_up.Enabled(Level::kDebug));
  EXPECT_FALSE(warn_up.Enabled(Level::kInfo));
  EXPECT_TRUE(warn_up.Enabled(Level::kWarn));
  EXPECT_TRUE(warn_up.Enabled(Level::kError));
  ConsoleHandler all(out.get(), {.min_level = Level::kDebug});
  EXPECT_TRUE(all.Enabled(Level::kDebug));
}

TEST(ConsoleHandlerTest, ReportsAStreamThatRefusesTheLine) {
  // A stream opened for reading refuses writes, which gives a dependable failure without filling a
  // disk or breaking a pipe.
  std::FILE* read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  ConsoleHandler handler(read_only, {});
  const Status status = handler.Handle(TableLoaded(std::source_location::current()));
  // Closed before the assertions, since a failing ASSERT leaves the test at once and would skip
  // it.
  std::fclose(read_only);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "write console: bad file descriptor");
}

// Two threads share one handler and write long lines, so a line sent in pieces without a lock
// could be cut by the other thread's text. Each thread fills its messages with its own letter,
// which makes a mix visible.
TEST(ConsoleHandlerTest, LinesFromTwoThreadsNeverMix) {
  CapturedFile out;
  ConsoleHandler handler(out.get(), {.min_level = Level::kDebug, .add_source = true});
  constexpr int kPerThread = 400;
  const auto writer = [&](char fill) {
    Record record = TableLoaded(std::source_location::current());
    record.message = std::string(3000, fill);
    for (int i = 0; i < kPerThread; ++i) {
      record.attrs = {{"i", i}};
      // A failed ASSERT inside the lambda ends that thread's loop, not the test; the line count
      // below then comes up short.
      ASSERT_TRUE(handler.Handle(record));
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();

  std::istringstream lines(out.Contents());
  std::set<std::string> seen;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto msg = line.find(" msg=");
    const auto attr = line.find(" i=");
    ASSERT_NE(msg, std::string::npos);
    ASSERT_NE(attr, std::string::npos);
    // Skips the five characters of " msg=" and stops before " i=". The message is all letters, so
    // it carries no quotes to strip.
    const std::string message = line.substr(msg + 5, attr - msg - 5);
    ASSERT_TRUE(message == std::string(3000, 'a') || message == std::string(3000, 'b'))
        << "mixed line " << count;
    // Combines the letter and the counter, as in "a i=17", to give each record its own entry.
    seen.insert(message.substr(0, 1) + line.substr(attr));
  }
  EXPECT_EQ(count, 2 * kPerThread);
  // 800 lines and 800 different entries together mean that no record was lost and none written
  // twice.
  EXPECT_EQ(seen.size(), 2u * kPerThread);
}

}  // namespace
}  // namespace kelvane::log
