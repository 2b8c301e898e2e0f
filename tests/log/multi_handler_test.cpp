/*
 * Checks how MultiHandler passes a log record on to a list of handlers. Fake handlers append to
 * one journal per scenario, so the order of calls across handlers, and the calls that never
 * happen, can be compared as a list. Asking about a level stops at the first yes, while handling
 * goes through the list until a handler fails. The remaining checks look at what each fake
 * received, to show that handlers don't share one record.
 */
#include "log/multi_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::log {
namespace {

// Records what the fan-out asks of it in a journal shared by all handlers of a test.
class FakeHandler final : public Handler {
 public:
  // The journal is held by reference, so it must outlive the handler; the tests declare it first.
  FakeHandler(std::string name, Level min_level, std::vector<std::string>& journal)
      : name_(std::move(name)), min_level_(min_level), journal_(journal) {}

  bool Enabled(Level level) const override {
    // Allowed in a const method because the journal is a reference to a vector outside this
    // object.
    journal_.push_back(name_ + ".Enabled");
    return static_cast<int>(level) >= static_cast<int>(min_level_);
  }

  Status Handle(const Record& record) override {
    journal_.push_back(name_ + ".Handle");
    // Copied before any change below, so this is the record as it arrived.
    received.push_back(record);
    // Kept to compare identity; the record may be gone once Handle returns, so the pointer must
    // not be followed later.
    addresses.push_back(&record);
    if (mutate) {
      // A handler that decorates the record it was given, as some handlers do.
      auto& own = const_cast<Record&>(record);
      own.message += " [seen by " + name_ + "]";
      own.attrs.push_back({"handled_by", name_});
    }
    // A failing handler has by now journaled and stored the record, so tests can see that it was
    // reached.
    if (failure) return Fail(*failure);
    return Ok();
  }

  // When set, Handle returns an error with this text.
  std::optional<std::string> failure;
  bool mutate = false;
  std::vector<Record> received;
  std::vector<const Record*> addresses;

 private:
  const std::string name_;
  const Level min_level_;
  std::vector<std::string>& journal_;
};

// Later checks rely on exactly two attributes, with the number 20 second.
Record Sample() {
  Record record;
  record.level = Level::kInfo;
  record.message = "table loaded";
  record.source = std::source_location::current();
  record.attrs = {{"table", "users"}, {"rows", 20}};
  return record;
}

TEST(MultiHandlerTest, EnabledAtTheFirstHandlerThatTakesTheLevel) {
  std::vector<std::string> journal;
  auto warn = std::make_shared<FakeHandler>("warn", Level::kWarn, journal);
  auto debug = std::make_shared<FakeHandler>("debug", Level::kDebug, journal);
  auto error = std::make_shared<FakeHandler>("error", Level::kError, journal);
  MultiHandler multi({warn, debug, error});

  // The first handler already takes errors, so the other two are not asked.
  EXPECT_TRUE(multi.Enabled(Level::kError));
  EXPECT_EQ(journal, std::vector<std::string>{"warn.Enabled"});

  journal.clear();
  // The warn handler refuses info and the debug handler accepts it, which ends the search before
  // the error handler.
  EXPECT_TRUE(multi.Enabled(Level::kInfo));
  EXPECT_EQ(journal, (std::vector<std::string>{"warn.Enabled", "debug.Enabled"}));

  std::vector<std::string> none_journal;
  MultiHandler none({std::make_shared<FakeHandler>("a", Level::kWarn, none_journal),
                     std::make_shared<FakeHandler>("b", Level::kError, none_journal)});
  // A no is certain only after the whole list has been asked; an empty list gives no straight
  // away.
  EXPECT_FALSE(none.Enabled(Level::kInfo));
  EXPECT_EQ(none_journal, (std::vector<std::string>{"a.Enabled", "b.Enabled"}));
  EXPECT_FALSE(MultiHandler({}).Enabled(Level::kError));
}

// The first handler takes errors and up, yet it receives this info record, and the journal holds
// no Enabled entry. Handle does not filter by level, so that question has to be asked separately.
TEST(MultiHandlerTest, HandsEveryHandlerTheRecordInOrderWithoutAskingEnabled) {
  std::vector<std::string> journal;
  auto first = std::make_shared<FakeHandler>("first", Level::kError, journal);
  auto second = std::make_shared<FakeHandler>("second", Level::kDebug, journal);
  MultiHandler multi({first, second});

  const Record record = Sample();
  ASSERT_TRUE(multi.Handle(record));
  EXPECT_EQ(journal, (std::vector<std::string>{"first.Handle", "second.Handle"}));
  ASSERT_EQ(first->received.size(), 1u);
  EXPECT_EQ(first->received[0].message, "table loaded");
  ASSERT_EQ(first->received[0].attrs.size(), 2u);
  EXPECT_EQ(first->received[0].attrs[1].value.number(), 20);
  ASSERT_EQ(second->received.size(), 1u);
}

// The error comes back with its text unchanged and the last handler is never called. The first one
// keeps the record it already took, so a failure does not mean that nothing was logged.
TEST(MultiHandlerTest, StopsAtTheFirstFailureAndReturnsIt) {
  std::vector<std::string> journal;
  auto first = std::make_shared<FakeHandler>("first", Level::kDebug, journal);
  auto failing = std::make_shared<FakeHandler>("failing", Level::kDebug, journal);
  auto last = std::make_shared<FakeHandler>("last", Level::kDebug, journal);
  failing->failure = "write console: broken pipe";
  MultiHandler multi({first, failing, last});

  const Status status = multi.Handle(Sample());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "write console: broken pipe");
  EXPECT_EQ(journal, (std::vector<std::string>{"first.Handle", "failing.Handle"}));
  EXPECT_TRUE(last->received.empty());
}

// The first handler changes the record it was given. Neither the next handler nor the caller may
// see that change, so message and attribute count are checked on both.
TEST(MultiHandlerTest, EachHandlerGetsACopyOfItsOwn) {
  std::vector<std::string> journal;
  auto decorating = std::make_shared<FakeHandler>("decorating", Level::kDebug, journal);
  auto next = std::make_shared<FakeHandler>("next", Level::kDebug, journal);
  decorating->mutate = true;
  MultiHandler multi({decorating, next});

  Record record = Sample();
  ASSERT_TRUE(multi.Handle(record));

  ASSERT_EQ(next->received.size(), 1u);
  EXPECT_EQ(next->received[0].message, "table loaded");
  EXPECT_EQ(next->received[0].attrs.size(), 2u);
  EXPECT_EQ(record.message, "table loaded");
  EXPECT_EQ(record.attrs.size(), 2u);
  // Different addresses show that both handlers got an object other than the caller's, even where
  // the contents are equal.
  EXPECT_NE(decorating->addresses[0], &record);
  EXPECT_NE(next->addresses[0], &record);
}

}  // namespace
}  // namespace kelvane::log
