/*
 * Runs tables of sample texts through the date, time, email and date-time checks and compares each
 * verdict with the one listed. Dates and times have two entry points, one returning a status whose
 * text is read through ErrorText and one returning a bool; both get the same text, so they cannot
 * drift apart. Email cases list the exact message, since the order of the checks decides which one
 * appears. Date-time cases test a bool only. The cases do not depend on each other, and a failed
 * one prints its text in quotes and lets the rest run.
 */
#include "value/validators.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/error_text.h"

namespace kelvane::value {
namespace {

using kelvane::testing::ErrorText;

// The same message serves for a bad layout such as 2024/01/13 and for an impossible day such as
// 2024-02-30, and it is compared byte for byte.
constexpr const char* kDateMessage =
    "invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')";
// The message mentions neither one-digit hours nor fractions, yet 9:05 and 14:30:00.250 are
// accepted, so take the accepted forms from the table and not from this text.
constexpr const char* kTimeMessage =
    "invalid time format, expected HH:MM:SS or HH:MM (e.g., '14:30:00' or '14:30')";

// The text is a std::string and not a C string so that a case can carry a NUL byte, as the last
// date case does.
struct FormCase {
  std::string text;
  bool valid;
};

// The form is ten characters, 4-2-2 digits joined by hyphens, so 2024-1-5 fails for its missing
// zeros and +024-01-05 for a sign where a digit belongs. The day must also exist in its month.
// Year 0000 counts as divisible by 400, which makes 0000-02-29 real, while 1900 and 2100 divide by
// 100 but not by 400 and have no 29 February.
TEST(ValidateDateTest, AcceptsOnlyRealCalendarDatesInTheFixedForm) {
  // The last case is a good date plus a NUL, built with an explicit length of 11. Without that
  // length the constructor would stop at the NUL and pass on a valid date.
  const FormCase cases[] = {
      {"2024-01-13", true},
      {"2024-02-29", true},  // leap year
      {"2023-02-29", false},
      {"2000-02-29", true},   // divisible by 400
      {"1900-02-29", false},  // divisible by 100 only
      {"2100-02-29", false},
      {"2023-02-28", true},
      {"0000-01-01", true},
      {"0000-02-29", true},
      {"9999-12-31", true},
      {"2024-01-31", true},
      {"2024-04-30", true},
      {"2024-04-31", false},
      {"2024-06-31", false},
      {"2024-12-31", true},
      {"2024-02-30", false},
      {"2024-00-10", false},
      {"2024-13-01", false},
      {"2024-01-00", false},
      {"2024-01-32", false},
      {"2024-1-5", false},
      {"2024-01-5", false},
      {"2024-1-05", false},
      {"24-01-05", false},
      {"02024-01-05", false},
      {"+024-01-05", false},
      {"-024-01-05", false},
      {"2024/01/13", false},
      {"2024-01/13", false},
      {"20240113", false},
      {"2024-01-13 ", false},
      {" 2024-01-13", false},
      {"2024-01-130", false},
      {"2024-01-13T10:00:00Z", false},
      {"2024-01-1a", false},
      {"", false},
      {"2024-01-", false},
      {std::string("2024-01-13\0", 11), false},
  };
  for (const auto& c : cases) {
    // A status without an error reads as "<ok>", so one string comparison checks both the verdict
    // and the wording.
    EXPECT_EQ(ErrorText(ValidateDate(c.text)), c.valid ? "<ok>" : kDateMessage)
        << '"' << c.text << '"';
    EXPECT_EQ(IsDate(c.text), c.valid) << '"' << c.text << '"';
  }
}

// Hours take one or two digits, minutes and seconds exactly two: 9:05 passes, 14:5 and 014:30
// fail. The upper limits are 23, 59 and 59, so 24:00 and the leap second 14:30:60 are refused. A
// fraction needs seconds before it, a dot or comma, and at least one digit.
TEST(ValidateTimeTest, AcceptsHoursMinutesAndOptionalSeconds) {
  const FormCase cases[] = {
      {"14:30", true},
      {"14:30:00", true},
      {"9:05", true},
      {"9:05:07", true},
      {"09:05", true},
      {"0:00", true},
      {"00:00:00", true},
      {"23:59", true},
      {"23:59:59", true},
      {"14:30:00.250", true},
      {"14:30:00,5", true},
      {"14:30:00.123456789012", true},
      {"24:00", false},
      {"24:00:00", false},
      {"14:60", false},
      {"14:30:60", false},
      {"14:5", false},
      {"14:30:5", false},
      {" 14:30", false},
      {"14:30 ", false},
      {"14:30:00 ", false},
      {"", false},
      {"14", false},
      {"14:", false},
      {"14:30:", false},
      {"14:30:00.", false},
      {"14:30:00,", false},
      {"14:30:00.x", false},
      {"14:30.5", false},  // a fraction only after seconds
      {"14:30:00.5.5", false},
      {"123:30", false},
      {"014:30", false},
      {"-1:30", false},
      {"1430", false},
      {"14-30", false},
      {"14:3O", false},
      {"14:30:00Z", false},
      {"14:30:00+01:00", false},
      {"T14:30", false},
      {"2024-01-13T14:30:00Z", false},
      {"2024-01-13", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(ValidateTime(c.text)), c.valid ? "<ok>" : kTimeMessage)
        << '"' << c.text << '"';
    EXPECT_EQ(IsTimeOfDay(c.text), c.valid) << '"' << c.text << '"';
  }
}

// The cases fix this order: an @ exists, there is just one, the local part is not empty, the
// domain is not empty, the domain has a dot, no dot stands at its ends. "@localhost" breaks two
// rules and is reported for its local part. "user@." has a dot, so it gets past the fifth check
// and fails the sixth.
TEST(ValidateEmailTest, ChecksRunInOrderAndTheFirstFailureNamesTheProblem) {
  const struct {
    std::string text;
    std::string message;  // "<ok>" when valid
  } cases[] = {
      {"user@example.com", "<ok>"},
      {"a@b.c", "<ok>"},
      {"first last@example.com", "<ok>"},  // spaces allowed in both parts
      {"user@exa mple.com", "<ok>"},
      {" user@example.com ", "<ok>"},  // nothing is trimmed, nothing refused
      {"USER@EXAMPLE.COM", "<ok>"},
      {"us\xc3\xa9r@ex\xc3\xa4mple.com", "<ok>"},
      {"user+tag@mail.example.com", "<ok>"},
      {"user@exa..mple.com", "<ok>"},
      {"user@1.2", "<ok>"},
      {"", "email must contain @ symbol"},
      {"user.example.com", "email must contain @ symbol"},
      {"a@b@c.d", "email must have exactly one @ symbol"},
      {"@@", "email must have exactly one @ symbol"},  // before the empty-part checks
      {"a@@b.c", "email must have exactly one @ symbol"},
      {"a@b.c@", "email must have exactly one @ symbol"},
      {"@", "email local part (before @) cannot be empty"},  // local part checked first
      {"@example.com", "email local part (before @) cannot be empty"},
      {"@localhost", "email local part (before @) cannot be empty"},
      {"user@", "email domain (after @) cannot be empty"},
      {"user.name@", "email domain (after @) cannot be empty"},
      {"user@localhost", "email domain must contain a dot (e.g., 'example.com')"},
      {"user@ ", "email domain must contain a dot (e.g., 'example.com')"},
      {"user@.com", "email domain cannot start or end with a dot"},
      {"user@example.", "email domain cannot start or end with a dot"},
      {"user@.", "email domain cannot start or end with a dot"},
      {"user@..", "email domain cannot start or end with a dot"},
      {"user@ .com.", "email domain cannot start or end with a dot"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(ValidateEmail(c.text)), c.message) << '"' << c.text << '"';
  }
}

// This form is stricter than a date and a time of day joined by T: seconds and a zone are
// required, so 10:00Z fails here although 10:00 alone would be a good time. An offset needs its
// colon and minutes below 60.
TEST(IsDateTimeTest, AcceptsRfc3339WithZoneOnly) {
  const FormCase cases[] = {
      {"2024-01-13T10:00:00Z", true},
      {"2026-01-17T11:35:00Z", true},
      {"2024-01-13T00:00:00Z", true},
      {"2024-01-13T23:59:59Z", true},
      {"2024-02-29T12:00:00Z", true},
      {"2024-01-13T10:00:00.5Z", true},
      {"2024-01-13T10:00:00.123456789Z", true},
      {"2024-01-13T10:00:00+05:30", true},
      {"2024-01-13T10:00:00-08:00", true},
      {"2024-01-13T10:00:00+00:00", true},
      {"2024-01-13T10:00:00.25-03:00", true},
      {"2024-01-13T10:00:00", false},  // no zone
      {"2024-01-13 10:00:00Z", false},
      {"2024-01-13T10:00Z", false},
      {"2024-01-13T24:00:00Z", false},
      {"2024-01-13T10:60:00Z", false},
      {"2024-01-13T10:00:60Z", false},
      {"2023-02-29T10:00:00Z", false},
      {"2024-13-13T10:00:00Z", false},
      {"2024-1-13T10:00:00Z", false},
      {"2024-01-13T10:00:00.Z", false},
      {"2024-01-13T10:00:00ZZ", false},
      {"2024-01-13T10:00:00Z ", false},
      {" 2024-01-13T10:00:00Z", false},
      {"2024-01-13T10:00:00+0530", false},
      {"2024-01-13T10:00:00+05", false},
      {"2024-01-13T10:00:00+05:60", false},
      {"2024-01-13T10:00:00+05:30:00", false},
      {"2024-01-13T10:00:00 +05:30", false},
      {"2024-01-13", false},
      {"10:00:00Z", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDateTime(c.text), c.valid) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kelvane::value
