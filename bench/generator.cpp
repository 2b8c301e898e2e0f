#include "bench/generator.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "json/writer.h"
#include "storage/metadata.h"
#include "value/row.h"

namespace kelvane::bench {
namespace {

constexpr const char* kCities[] = {"Amsterdam", "Berlin",   "Lisbon", "London",    "Madrid",
                                   "Oslo",      "Paris",    "Prague", "Rome",      "Vienna",
                                   "Warsaw",    "Zurich",   "Dublin", "Helsinki",  "Athens",
                                   "Budapest",  "Brussels", "Milan",  "Stockholm", "Copenhagen"};
constexpr const char* kStatuses[] = {"pending", "paid", "shipped", "delivered", "cancelled"};

// Order totals: 5 plus an exponential tail with this mean, so that about 1% exceed 500.
constexpr double kTotalBase = 5.0;
constexpr double kTotalMean = 107.0;

// The generator's own arithmetic on raw 64-bit draws keeps the data identical whatever standard
// library distributions would do.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : engine_(seed) {}

  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  // Uniform in [lo, hi].
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }

 private:
  std::mt19937_64 engine_;
};

// Writes one data file as the storage writer lays it out, a row at a time, without holding the
// rows: the JSON writer only appends, so its buffer can be emptied into the file at any point.
class RowFileSink {
 public:
  RowFileSink() = default;
  RowFileSink(const RowFileSink&) = delete;
  RowFileSink& operator=(const RowFileSink&) = delete;

  // Creates or truncates `path` and opens the array.
  Status Open(const std::string& path) {
    path_ = path;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (file_ == nullptr) return Fail(SystemError("open", path, errno));
    writer_.BeginArray();
    return Ok();
  }

  Status Add(const value::Row& row) {
    if (Status written = writer_.WriteRow(row); !written) return written;
    return buffer_.size() >= kFlushBytes ? Flush() : Ok();
  }

  // Closes the array and the file; returns the bytes written.
  Expected<std::uint64_t> Finish() {
    writer_.EndArray();
    if (Status flushed = Flush(); !flushed) return Fail(std::move(flushed.error()));
    if (std::fclose(file_.release()) != 0) return Fail(SystemError("close", path_, errno));
    return bytes_;
  }

 private:
  static constexpr std::size_t kFlushBytes = 8 << 20;

  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  Status Flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
      return Fail(SystemError("write", path_, errno));
    }
    bytes_ += buffer_.size();
    buffer_.clear();
    return Ok();
  }

  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string buffer_;
  json::Writer writer_{&buffer_, json::Layout::kIndented};
  std::uint64_t bytes_ = 0;
};

// `value` cut down to whole cents; the division makes it the double nearest to that decimal, so
// it is written with at most two decimals.
double Cents(double value) { return std::floor(value * 100.0) / 100.0; }

storage::ColumnMeta Col(std::string name, std::string type, bool primary_key = false,
                        bool unique = false, bool not_null = false, bool auto_increment = false) {
  return storage::ColumnMeta{std::move(name), std::move(type), primary_key,
                             unique,          not_null,        auto_increment};
}

Expected<std::uint64_t> WriteFile(const std::string& path, const std::string& content) {
  if (Status written = WriteWholeFile(path, content, /*sync=*/false); !written) {
    return Fail(std::move(written.error()));
  }
  return content.size();
}

// Writes one table directory: its metadata for `count` rows with ids 1..count, then the rows
// that `fill_row(id, row)` builds, one at a time. Returns the bytes written.
template <typename FillRow>
Expected<std::uint64_t> WriteTable(const std::string& dir, std::string name,
                                   std::vector<storage::ColumnMeta> columns, std::int64_t count,
                                   FillRow fill_row) {
  storage::TableMeta meta;
  meta.name = std::move(name);
  meta.columns = std::move(columns);
  meta.last_insert_id = count;
  meta.row_count = count;
  Expected<std::uint64_t> meta_bytes = WriteFile(JoinPath(dir, "meta.json"), EncodeTableMeta(meta));
  if (!meta_bytes) return meta_bytes;

  RowFileSink sink;
  if (Status opened = sink.Open(JoinPath(dir, "data.json")); !opened) {
    return Fail(std::move(opened.error()));
  }
  for (std::int64_t id = 1; id <= count; ++id) {
    value::Row row;
    row.reserve(meta.columns.size());
    fill_row(id, row);
    if (Status added = sink.Add(row); !added) return Fail(std::move(added.error()));
  }
  Expected<std::uint64_t> data_bytes = sink.Finish();
  if (!data_bytes) return data_bytes;
  return *meta_bytes + *data_bytes;
}

Expected<std::uint64_t> WriteUsers(const std::string& dir, std::int64_t count, bool extra_key,
                                   Draw& draw) {
  constexpr std::int64_t kCityCount = sizeof(kCities) / sizeof(kCities[0]);
  return WriteTable(
      dir, "users",
      {Col("id", "INT", true, false, true, true), Col("name", "TEXT", false, true, true),
       Col("age", "INT"), Col("score", "FLOAT"), Col("active", "BOOL"), Col("city", "TEXT")},
      count, [&](std::int64_t id, value::Row& row) {
        // Keys in byte order: the row file lists them so.
        row.Append("active", draw.Unit() < kActiveShare);
        row.Append("age", draw.Between(kMinAge, kMaxAge));
        row.Append("city", kCities[draw.Between(0, kCityCount - 1)]);
        row.Append("id", id);
        row.Append("name", UserName(id));
        if (extra_key && id == 1) row.Append("nickname", "first");
        row.Append("score", Cents(draw.Unit() * kMaxScore));
      });
}

Expected<std::uint64_t> WriteOrders(const std::string& dir, std::int64_t count, std::int64_t users,
                                    Draw& draw) {
  constexpr std::int64_t kStatusCount = sizeof(kStatuses) / sizeof(kStatuses[0]);
  return WriteTable(
      dir, "orders",
      {Col("id", "INT", true, false, true, true), Col("user_id", "INT", false, false, true),
       Col("total", "FLOAT"), Col("status", "TEXT")},
      count, [&](std::int64_t id, value::Row& row) {
        row.Append("id", id);
        row.Append("status", kStatuses[draw.Between(0, kStatusCount - 1)]);
        row.Append("total", Cents(kTotalBase - kTotalMean * std::log1p(-draw.Unit())));
        row.Append("user_id", draw.Between(1, users));
      });
}

}  // namespace

std::string UserName(std::int64_t id) { return fmt::format("user{:07d}", id); }

Expected<GeneratedData> GenerateDatabase(const std::string& db_path, std::string_view name,
                                         const GeneratorOptions& options) {
  if (options.users < 1 || options.orders_per_user < 0) {
    return Failf("generator: need at least one user (got {})", options.users);
  }
  if (Status removed = RemoveTree(db_path); !removed) return Fail(std::move(removed.error()));
  const std::string users_dir = JoinPath(db_path, "users");
  const std::string orders_dir = JoinPath(db_path, "orders");
  for (const std::string& dir : {users_dir, orders_dir}) {
    if (Status made = MakeDirectories(dir); !made) return Fail(std::move(made.error()));
  }

  GeneratedData data;
  data.users = options.users;
  data.orders = options.users * options.orders_per_user;
  // One sequence for both tables, users first: the orders depend on the user count only
  // through the range of user_id.
  Draw draw(options.seed);
  Expected<std::uint64_t> users_bytes =
      WriteUsers(users_dir, data.users, options.extra_key_in_first_user, draw);
  if (!users_bytes) return Fail(std::move(users_bytes.error()));
  Expected<std::uint64_t> orders_bytes = WriteOrders(orders_dir, data.orders, data.users, draw);
  if (!orders_bytes) return Fail(std::move(orders_bytes.error()));

  storage::DatabaseMeta meta;
  meta.name = std::string(name);
  meta.version = 1;
  meta.tables = {"orders", "users"};
  Expected<std::uint64_t> meta_bytes =
      WriteFile(JoinPath(db_path, "meta.json"), EncodeDatabaseMeta(meta));
  if (!meta_bytes) return Fail(std::move(meta_bytes.error()));
  data.bytes = *users_bytes + *orders_bytes + *meta_bytes;
  return data;
}

}  // namespace kelvane::bench
