// Reading JSON objects into records (plain structs such as the storage metadata or a request).
//
// Keys are matched to the record's fields by Go's encoding/json rules: for each member, the
// field whose name equals the key exactly, else the first field (in declared order) whose name
// equals it without regard to letter case. Members that match no field are ignored; a field
// without a member keeps the value it had (callers start from a zero record); of several
// members for one field the last one wins; a null member leaves a scalar field unchanged and
// empties a list. A member of the wrong JSON type is an error, and so are a fraction or
// exponent (1.5, 1e2) or an out-of-range integer for an integer field. The whole text must be
// well-formed JSON even where its members are ignored. Errors read "invalid JSON: <reason>" or
// "cannot read <JSON kind> into field <name> of type <type>".
//
// A RecordReader exists only during the callback that receives it, and refers to the parsed
// text of that call. The functions keep no state between calls and are safe to call from any
// number of threads.
//
// Example:
//   constexpr std::string_view kFields[] = {"name", "version", "tables"};
//   Status status = json::ReadRecord(text, kFields, [&](const json::RecordReader& r) -> Status {
//     if (Status s = r.ReadString("name", &meta.name); !s) return s;
//     if (Status s = r.ReadInt("version", &meta.version); !s) return s;
//     return r.ReadStringList("tables", &meta.tables);
//   });

#ifndef KELVANE_JSON_RECORD_READER_H_
#define KELVANE_JSON_RECORD_READER_H_

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace kelvane::json {

class RecordReader {
 public:
  // The JSON names of a record's fields, in the record's field order.
  using FieldNames = std::span<const std::string_view>;

  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader();

  // Each Read call stores the member(s) for `field` into *out as described above and fails on
  // a member of the wrong type, leaving *out in an unspecified state. `field` must be one of
  // the names this reader was given; another name is an error.

  // A JSON string.
  Status ReadString(std::string_view field, std::string* out) const;
  // A JSON number written as an integer within the int64 range.
  Status ReadInt(std::string_view field, std::int64_t* out) const;
  // true or false.
  Status ReadBool(std::string_view field, bool* out) const;
  // An array of strings; *out takes the array's length, a null element leaving its entry as it
  // was. null empties *out.
  Status ReadStringList(std::string_view field, std::vector<std::string>* out) const;
  // An array of objects, each read as a record with fields `element_fields` by `read`, which is
  // called with a reader over the object and the element of *out to fill. *out takes the
  // array's length first; a null element leaves its entry as it was. null empties *out.
  template <typename T>
  Status ReadRecordList(
      std::string_view field, FieldNames element_fields, std::vector<T>* out,
      absl::FunctionRef<Status(const RecordReader&, std::type_identity_t<T>&)> read) const {
    return ReadRecordListImpl(
        field, element_fields, [out](std::size_t size) { out->resize(size); },
        [out, read](std::size_t index, const RecordReader& element) {
          return read(element, (*out)[index]);
        });
  }

  // One member of the object; opaque outside the implementation.
  struct Member;

 private:
  friend Status ReadRecord(std::string_view text, FieldNames fields,
                           absl::FunctionRef<Status(const RecordReader&)> read);

  // `path` is what error messages put before field names ("columns." inside a list).
  RecordReader(FieldNames fields, std::vector<Member> members, std::string path);

  // The index of `field` in fields_, or an error for a name not declared.
  Expected<std::size_t> FieldIndex(std::string_view field) const;
  Status ReadRecordListImpl(std::string_view field, FieldNames element_fields,
                            absl::FunctionRef<void(std::size_t)> resize,
                            absl::FunctionRef<Status(std::size_t, const RecordReader&)> read) const;

  FieldNames fields_;
  std::string path_;
  // The object's members in text order, each with the index of the field it matches.
  std::vector<Member> members_;
};

// Whether the member name `key` matches the field name `name` without regard to letter case, by
// the folding that ReadRecord uses: for readers of objects that do not go through ReadRecord.
bool EqualFold(std::string_view key, std::string_view name);

// Parses `text` as one JSON value and, when it is an object, calls `read` with a reader over it
// whose fields are `fields`; returns what `read` returns. A top-level null calls `read` with a
// reader that has no members, so that every field keeps its value. Any other top-level value
// is an error ("cannot read array into a record", ...). `read` must not keep the reader.
Status ReadRecord(std::string_view text, RecordReader::FieldNames fields,
                  absl::FunctionRef<Status(const RecordReader&)> read);

}  // namespace kelvane::json

#endif  // KELVANE_JSON_RECORD_READER_H_
