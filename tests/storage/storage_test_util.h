// Helpers shared by the storage tests: a log recorder, a temporary directory, and a canonical
// form of a table's indexes for comparing them with a fresh build.

#ifndef KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_
#define KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "log/handler.h"
#include "log/logger.h"
#include "storage/index_builder.h"
#include "storage/table.h"
#include "value/value.h"

namespace kelvane::storage::testing {

// A log record reduced to what the tests compare: level, message and attributes as text.
struct LoggedEvent {
  log::Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;

  // The attribute's text form, or "" when absent.
  std::string Attr(const std::string& key) const {
    for (const auto& [k, v] : attrs) {
      if (k == key) return v;
    }
    return "";
  }
};

// Installs a recording logger for its lifetime and restores the previous one afterwards.
class LogRecorder {
 public:
  LogRecorder() : previous_(log::Default()), handler_(std::make_shared<Handler>()) {
    log::SetDefault(std::make_shared<const log::Logger>(handler_));
  }
  ~LogRecorder() { log::SetDefault(previous_); }

  std::vector<LoggedEvent> Events() const {
    std::lock_guard lock(handler_->mutex);
    return handler_->events;
  }

  std::vector<LoggedEvent> WithMessage(const std::string& message) const {
    std::vector<LoggedEvent> found;
    for (const LoggedEvent& e : Events()) {
      if (e.message == message) found.push_back(e);
    }
    return found;
  }

 private:
  struct Handler final : log::Handler {
    bool Enabled(log::Level) const override { return true; }
    Status Handle(const log::Record& record) override {
      LoggedEvent event{record.level, record.message, {}};
      for (const log::Attr& attr : record.attrs) {
        std::string text;
        switch (attr.value.kind()) {
          case log::AttrValue::Kind::kText:
          case log::AttrValue::Kind::kError:
            text = attr.value.text();
            break;
          case log::AttrValue::Kind::kInt:
            text = std::to_string(attr.value.number());
            break;
          case log::AttrValue::Kind::kBool:
            text = attr.value.flag() ? "true" : "false";
            break;
        }
        event.attrs.emplace_back(attr.key, text);
      }
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
      return Ok();
    }
    std::mutex mutex;
    std::vector<LoggedEvent> events;
  };

  std::shared_ptr<const log::Logger> previous_;
  std::shared_ptr<Handler> handler_;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelvane-storage-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Sub(const std::string& relative) const { return (path_ / relative).string(); }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// A table's indexes in a comparable form: column -> sorted (key text with its type, positions).
using IndexSnapshot =
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::size_t>>>>;

inline IndexSnapshot SnapshotIndexesUnsafe(const Table& table) {
  IndexSnapshot snapshot;
  for (const auto& [column, index] : table.IndexesUnsafe()) {
    auto& entries = snapshot[column];
    for (const auto& [key, positions] : index.data) {
      entries.emplace_back(std::string(value::TypeName(key)) + ":" + value::FormatValue(key),
                           std::vector<std::size_t>(positions.begin(), positions.end()));
    }
    std::sort(entries.begin(), entries.end());
  }
  return snapshot;
}

inline IndexSnapshot SnapshotIndexes(const Table& table) {
  std::shared_lock lock(table.mutex());
  return SnapshotIndexesUnsafe(table);
}

// The indexes that a full build over the table's current rows gives.
inline IndexSnapshot RebuiltIndexes(const Table& table) {
  std::vector<value::Row> rows;
  for (const RowRef& row : table.SelectAll()) rows.push_back(*row);
  Table fresh(table.name(), table.path(), table.schema(), std::move(rows), 0);
  const Status built = BuildIndexes(fresh);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return SnapshotIndexes(fresh);
}

}  // namespace kelvane::storage::testing

#endif  // KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_
