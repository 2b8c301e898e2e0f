#include "storage/row_chunk.h"

#include <simdjson.h>

#include <algorithm>

#include "json/row_member.h"
#include "storage/float_to_int.h"
#include "value/type_rules.h"

namespace kelvane::storage {

namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;
using value::Cell;

// The cell for the value `v` in a column of `type` (value/type_rules.h), or nullopt when
// validation would refuse it (or the fast reader cannot be sure it would not).
std::optional<Cell> ReadCell(od::value& v, const value::TypeRules& rules) {
  switch (rules.stored_kind) {
    case value::CellKind::kInt: {
      // An integer written as such is taken exactly; any other number only when it is integral,
      // as validation takes a float.
      od::number_type type;
      if (v.get_number_type().get(type) != SUCCESS) return std::nullopt;
      if (type == od::number_type::signed_integer) {
        std::int64_t number;
        if (v.get_int64().get(number) != SUCCESS) return std::nullopt;
        return Cell::Int(number);
      }
      double number;
      if (v.get_double().get(number) != SUCCESS) return std::nullopt;
      const std::optional<std::int64_t> integer = ExactInt64(number);
      if (!integer) return std::nullopt;
      return Cell::Int(*integer);
    }
    case value::CellKind::kFloat: {
      od::json_type type;
      if (v.type().get(type) != SUCCESS || type != od::json_type::number) return std::nullopt;
      double number;
      if (v.get_double().get(number) != SUCCESS) return std::nullopt;
      return Cell::Float(number);
    }
    case value::CellKind::kBool: {
      bool flag;
      if (v.get_bool().get(flag) != SUCCESS) return std::nullopt;
      return Cell::Bool(flag);
    }
    case value::CellKind::kText: {
      std::string_view text;
      if (v.get_string().get(text) != SUCCESS) return std::nullopt;
      if (rules.stored_form != nullptr && !rules.stored_form(text)) return std::nullopt;
      return Cell::Text(text);
    }
    default:
      return std::nullopt;
  }
}

// The cell of a value under a key beyond the schema, exactly as the plain reader reads it
// (numbers as floats, arrays and objects whole); nullopt when it cannot be read.
std::optional<Cell> ReadExtraCell(od::value& v) {
  // All of the value is read, not skipped: the parser checks only what it reads.
  Expected<value::Value> member = json::ReadRowMember(v);
  if (!member) return std::nullopt;
  return Cell::FromValue(*member);
}

}  // namespace

ChunkSchema::ChunkSchema(const TableSchema& schema) {
  names_ = Table::Slots(schema);
  rules_.assign(names_.size(), &value::RulesOf(value::TypeId::kOther));
  not_null_.assign(names_.size(), false);
  usable_ = names_.size() == schema.columns.size();
  if (!usable_) return;
  for (std::size_t slot = 0; slot < names_.size(); ++slot) {
    rules_[slot] = &value::RulesOf(schema.columns[slot].type);
    not_null_[slot] = schema.columns[slot].not_null;
    any_not_null_ = any_not_null_ || not_null_[slot];
  }
}

struct RowChunkParser::Impl {
  od::parser parser;
};

RowChunkParser::RowChunkParser() : impl_(std::make_unique<Impl>()) {}
RowChunkParser::~RowChunkParser() = default;

std::optional<TableData> RowChunkParser::Parse(const char* data, std::size_t size,
                                               std::size_t capacity, const ChunkSchema& schema) {
  if (!schema.usable()) return std::nullopt;
  od::document doc;
  if (impl_->parser.iterate(simdjson::padded_string_view(data, size, capacity)).get(doc) !=
      SUCCESS) {
    return std::nullopt;
  }
  od::array array;
  if (doc.get_array().get(array) != SUCCESS) return std::nullopt;

  const std::size_t slots = schema.slot_count();
  TableData out;
  out.columns.resize(slots);
  // Rows of one file list their members in one order: the slot of each member is first looked
  // for where the previous row had it.
  std::vector<std::size_t> order;
  std::vector<std::uint8_t> seen(slots);
  for (auto element_result : array) {
    od::value element;
    if (std::move(element_result).get(element) != SUCCESS) return std::nullopt;
    od::json_type type;
    if (element.type().get(type) != SUCCESS) return std::nullopt;
    const std::size_t row = out.rows++;
    for (CellColumn& column : out.columns) column.push_back(Cell());
    if (type == od::json_type::null) {
      bool is_null = false;
      if (element.is_null().get(is_null) != SUCCESS || !is_null) return std::nullopt;
      if (schema.any_not_null()) return std::nullopt;
      continue;
    }
    if (type != od::json_type::object) return std::nullopt;
    od::object object;
    if (element.get_object().get(object) != SUCCESS) return std::nullopt;
    std::fill(seen.begin(), seen.end(), 0);
    std::size_t position = 0;
    for (auto field_result : object) {
      od::field field;
      if (std::move(field_result).get(field) != SUCCESS) return std::nullopt;
      std::string_view key;
      if (field.unescaped_key().get(key) != SUCCESS) return std::nullopt;
      std::size_t slot = slots;
      if (position < order.size() && order[position] < slots &&
          schema.name(order[position]) == key) {
        slot = order[position];
      } else {
        for (std::size_t s = 0; s < slots; ++s) {
          if (schema.name(s) == key) {
            slot = s;
            break;
          }
        }
        if (slot == slots) {
          // A key beyond the schema (only hand-edited files have them): read as the plain
          // reader reads it, into a sparse slot of its own.
          std::optional<Cell> extra = ReadExtraCell(field.value());
          if (!extra) return std::nullopt;
          auto column = out.extras.find(key);
          if (column == out.extras.end()) {
            column = out.extras.emplace(std::string(key), SparseColumn()).first;
          }
          column->second.Set(static_cast<RowId>(row), *std::move(extra));
          if (position < order.size()) {
            order[position] = slots;
          } else {
            order.push_back(slots);
          }
          ++position;
          continue;
        }
        if (position < order.size()) {
          order[position] = slot;
        } else {
          order.push_back(slot);
        }
      }
      ++position;
      std::optional<Cell> cell = ReadCell(field.value(), schema.rules(slot));
      if (!cell) return std::nullopt;
      // Of a key given twice the last value counts, as in a whole row.
      out.columns[slot].Mutable(row) = *std::move(cell);
      seen[slot] = 1;
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
      if (schema.not_null(slot) && !seen[slot]) return std::nullopt;
    }
  }
  // Nothing but white space may follow the array.
  auto location = doc.current_location();
  if (location.error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return out;
}

}  // namespace kelvane::storage
