/*
 * While a ScopedLogCapture lives, records sent to the default logger are stored by its
 * RecordingHandler and turned into text only when a test asks for events. Queries copy the stored
 * records under the lock, then filter and flatten the copies, so other threads can keep logging
 * meanwhile.
 */
#include "testing/log_capture.h"

#include <fmt/format.h>

namespace kelvane::testing {

namespace {

std::vector<LoggedEvent> FlattenAll(const std::vector<log::Record>& records) {
  std::vector<LoggedEvent> events;
  events.reserve(records.size());
  for (const log::Record& record : records) events.push_back(Flatten(record));
  return events;
}

}  // namespace

std::string LoggedEvent::Attr(std::string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return v;
  }
  return "<absent>";
}

std::string LoggedEvent::AttrsText() const {
  std::string text;
  for (const auto& [k, v] : attrs) {
    if (!text.empty()) text += ' ';
    text += k + "=" + v;
  }
  return text;
}

std::string AttrText(const log::AttrValue& value) {
  switch (value.kind()) {
    case log::AttrValue::Kind::kText:
    case log::AttrValue::Kind::kError:
      return value.text();
    case log::AttrValue::Kind::kInt:
      return fmt::format("#{}", value.number());
    case log::AttrValue::Kind::kBool:
      return value.flag() ? "true" : "false";
  }
  // Reached only by a kind that no case lists; the switch has no default, so compilers can warn
  // when a new kind is not handled.
  return "<unknown kind>";
}

LoggedEvent Flatten(const log::Record& record) {
  LoggedEvent event{.level = record.level, .message = record.message, .attrs = {}};
  event.attrs.reserve(record.attrs.size());
  for (const log::Attr& attr : record.attrs)
    event.attrs.emplace_back(attr.key, AttrText(attr.value));
  return event;
}

Status RecordingHandler::Handle(const log::Record& record) {
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  return Ok();
}

std::vector<log::Record> RecordingHandler::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<log::Record> RecordingHandler::WithMessage(std::string_view message) const {
  std::vector<log::Record> found;
  // Records() takes the lock itself and std::mutex is not recursive, so this method must not hold
  // it. The loop runs over a private copy, which makes moving matches out harmless to the stored
  // records.
  for (log::Record& record : Records()) {
    if (record.message == message) found.push_back(std::move(record));
  }
  return found;
}

// The old default is read in the initializer list, before the body replaces it; read afterwards,
// it would be this guard's own logger.
ScopedLogCapture::ScopedLogCapture()
    : handler_(std::make_shared<RecordingHandler>()), previous_(log::Default()) {
  log::SetDefault(std::make_shared<const log::Logger>(handler_));
}

// Puts back whatever was the default at construction. If an outer guard ended first, the inner one
// would later reinstall the outer guard's logger.
ScopedLogCapture::~ScopedLogCapture() { log::SetDefault(previous_); }

std::vector<LoggedEvent> ScopedLogCapture::Events() const {
  return FlattenAll(handler_->Records());
}

std::vector<LoggedEvent> ScopedLogCapture::EventsWithMessage(std::string_view message) const {
  return FlattenAll(handler_->WithMessage(message));
}

}  // namespace kelvane::testing
