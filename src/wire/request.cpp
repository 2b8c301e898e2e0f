#include "wire/request.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <utility>

#include "json/object_members.h"
#include "json/record_reader.h"
#include "json/writer.h"

namespace kelvane::wire {

namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

bool ContainsWithoutCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// Reads the member "params" of the request `text` (matched as other members are) into *out.
Status ReadParams(std::string_view text, std::vector<value::Value>* out) {
  Expected<std::vector<json::ObjectMember>> members = json::ObjectMembers(text);
  if (!members) return Fail(members.error());
  // As for the other members: any letter case, the last one wins.
  const json::ObjectMember* found = nullptr;
  for (const json::ObjectMember& member : *members) {
    if (member.key.size() == kParamsMember.size() &&
        ContainsWithoutCase(member.key, kParamsMember)) {
      found = &member;
    }
  }
  if (found == nullptr) return Ok();
  Expected<std::vector<value::Value>> params = DecodeParams(found->text);
  if (!params) return Fail(params.error());
  *out = *std::move(params);
  return Ok();
}

// JSON's escapes grow a byte to at most six ("\u001f"); the rest is the object around them.
std::size_t EscapedBound(std::string_view text) { return 6 * text.size() + 32; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at text[i..i+4), if they are four hex digits.
std::optional<std::uint32_t> HexUnit(std::string_view text, std::size_t i) {
  if (i + 4 > text.size()) return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const int digit = HexDigit(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

void AppendUtf8(std::uint32_t code_point, Secret* out) {
  char bytes[4];
  std::size_t n = 0;
  if (code_point < 0x80) {
    bytes[n++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  out->Append(std::string_view(bytes, n));
  Cleanse(std::span<char>(bytes, sizeof bytes));
}

// The text of the JSON string token `token` (quotes included, UTF-8 already checked by the
// parser), unescaped into a Secret as Go reads strings: an unpaired surrogate escape reads as
// U+FFFD. Nothing of the text is copied anywhere else.
std::optional<Secret> UnescapeString(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                            token.back() == '\r')) {
    token.remove_suffix(1);
  }
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  const std::string_view body = token.substr(1, token.size() - 2);
  // Escapes only shrink, so the token's length always suffices.
  Secret out(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out.Append(c);
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char kind = body[i + 1];
    i += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out.Append(kind);
        continue;
      case 'b':
        out.Append('\b');
        continue;
      case 'f':
        out.Append('\f');
        continue;
      case 'n':
        out.Append('\n');
        continue;
      case 'r':
        out.Append('\r');
        continue;
      case 't':
        out.Append('\t');
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    const std::optional<std::uint32_t> unit = HexUnit(body, i);
    if (!unit) return std::nullopt;
    i += 4;
    std::uint32_t code_point = *unit;
    if (code_point >= 0xD800 && code_point < 0xDC00) {
      std::optional<std::uint32_t> low;
      if (i + 1 < body.size() && body[i] == '\\' && body[i + 1] == 'u') low = HexUnit(body, i + 2);
      if (low && *low >= 0xDC00 && *low < 0xE000) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      } else {
        code_point = 0xFFFD;
      }
    } else if (code_point >= 0xDC00 && code_point < 0xE000) {
      code_point = 0xFFFD;
    }
    AppendUtf8(code_point, &out);
  }
  return out;
}

// Reads `value` whole, so that a login is refused for what any JSON reader would refuse: the
// parser checks no more than what it is asked to read.
bool WellFormed(od::value value) {
  od::json_type type;
  if (value.type().get(type) != SUCCESS) return false;
  switch (type) {
    case od::json_type::array: {
      od::array array;
      if (value.get_array().get(array) != SUCCESS) return false;
      for (auto element : array) {
        od::value item;
        if (std::move(element).get(item) != SUCCESS || !WellFormed(item)) return false;
      }
      return true;
    }
    case od::json_type::object: {
      od::object object;
      if (value.get_object().get(object) != SUCCESS) return false;
      for (auto field_result : object) {
        od::field field;
        std::string_view key;
        if (std::move(field_result).get(field) != SUCCESS ||
            field.unescaped_key().get(key) != SUCCESS || !WellFormed(field.value())) {
          return false;
        }
      }
      return true;
    }
    case od::json_type::number: {
      double number;
      return value.get_double().get(number) == SUCCESS;
    }
    case od::json_type::string: {
      std::string_view text;
      return value.get_string().get(text) == SUCCESS;
    }
    case od::json_type::boolean: {
      bool flag;
      return value.get_bool().get(flag) == SUCCESS;
    }
    case od::json_type::null: {
      bool null;
      return value.is_null().get(null) == SUCCESS && null;
    }
  }
  return false;
}

enum class LoginMember { kNone, kQuery, kUser, kPassword };

LoginMember Classify(std::string_view key) {
  for (const auto& [name, member] :
       {std::pair{kQueryMember, LoginMember::kQuery}, std::pair{kUserMember, LoginMember::kUser},
        std::pair{kPasswordMember, LoginMember::kPassword}}) {
    if (key == name || json::EqualFold(key, name)) return member;
  }
  return LoginMember::kNone;
}

// What the first request holds, read in place from a padded copy. nullopt when the text is not
// a well-formed object: then the statement reader decides, with its own error texts.
struct LoginFields {
  bool query = false;
  bool user = false;
  bool password = false;
  bool strings = true;  // user and password, where present, are strings
  std::string user_name;
  std::optional<Secret> password_text;
};

std::optional<LoginFields> ScanFirstRequest(const Secret& padded, std::size_t length) {
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded.view().data(), length, padded.capacity()).get(doc) != SUCCESS) {
    return std::nullopt;
  }
  od::object object;
  if (doc.get_object().get(object) != SUCCESS) return std::nullopt;
  LoginFields fields;
  for (auto field_result : object) {
    od::field field;
    if (std::move(field_result).get(field) != SUCCESS) return std::nullopt;
    std::string_view key;
    if (field.unescaped_key().get(key) != SUCCESS) return std::nullopt;
    const LoginMember member = Classify(key);
    if (member == LoginMember::kQuery) fields.query = true;
    if (member != LoginMember::kUser && member != LoginMember::kPassword) {
      if (!WellFormed(field.value())) return std::nullopt;
      continue;
    }
    od::json_type type;
    if (field.value().type().get(type) != SUCCESS) return std::nullopt;
    if (member == LoginMember::kUser) {
      fields.user = true;
      std::string_view name;
      if (type != od::json_type::string || field.value().get_string().get(name) != SUCCESS) {
        fields.strings = false;
        continue;
      }
      fields.user_name.assign(name);
      continue;
    }
    fields.password = true;
    if (type != od::json_type::string) {
      fields.strings = false;
      continue;
    }
    // The raw token points into our own buffer; the parser's string buffer never sees it. The
    // value is then taken as a raw string, which moves the parser past it without unescaping,
    // so that it goes on to check what follows.
    od::value value = field.value();
    std::optional<Secret> text = UnescapeString(value.raw_json_token());
    od::raw_json_string raw;
    if (!text || value.get_raw_json_string().get(raw) != SUCCESS) return std::nullopt;
    fields.password_text = std::move(text);
  }
  if (auto end = doc.current_location(); end.error() != simdjson::OUT_OF_BOUNDS) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

Expected<std::vector<value::Value>> DecodeParams(std::string_view text) {
  // Read here rather than by ParseValue, so that a number written as an integer stays one.
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != SUCCESS) return Fail("invalid JSON in params");
  std::vector<value::Value> out;
  if (root.is_null()) return out;
  simdjson::dom::array array;
  if (root.get_array().get(array) != SUCCESS) return Fail("params must be an array of values");
  for (const simdjson::dom::element element : array) {
    switch (element.type()) {
      case simdjson::dom::element_type::INT64:
        out.emplace_back(std::int64_t(element.get_int64()));
        break;
      case simdjson::dom::element_type::UINT64:
      case simdjson::dom::element_type::DOUBLE:
        out.emplace_back(double(element.get_double()));
        break;
      case simdjson::dom::element_type::STRING:
        out.emplace_back(std::string_view(element.get_string()));
        break;
      case simdjson::dom::element_type::BOOL:
        out.emplace_back(bool(element.get_bool()));
        break;
      case simdjson::dom::element_type::NULL_VALUE:
        out.push_back(value::Value::Null());
        break;
      default:
        return Fail("params must be an array of values");
    }
  }
  return out;
}

std::string EncodeRequest(std::string_view statement, std::span<const value::Value> params) {
  std::string text;
  json::Writer writer(&text, json::Layout::kCompact);
  writer.BeginObject();
  writer.Key(kQueryMember);
  writer.String(statement);
  if (!params.empty()) {
    writer.Key(kParamsMember);
    writer.BeginArray();
    for (const value::Value& param : params) {
      const std::size_t start = text.size();
      (void)writer.WriteValue(param);
      // A float must read back as one: 2.0 is written "2", which reads as the integer 2.
      if (param.is_float() && text.find_first_of(".eE", start) == std::string::npos &&
          text.size() > start) {
        text += ".0";
      }
    }
    writer.EndArray();
  }
  writer.EndObject();
  text.push_back('\n');
  return text;
}

Secret EncodeLogin(std::string_view user, std::string_view password) {
  // Reserved up front so that the text never moves to a larger buffer, leaving a copy behind.
  std::string text;
  text.reserve(EscapedBound(user) + EscapedBound(password));
  json::Writer writer(&text, json::Layout::kCompact);
  writer.BeginObject();
  writer.Key(kUserMember);
  writer.String(user);
  writer.Key(kPasswordMember);
  writer.String(password);
  writer.EndObject();
  text.push_back('\n');
  Secret line = Secret::Of(text);
  Cleanse(&text);
  return line;
}

Expected<StatementRequest> DecodeRequest(std::string_view text) {
  static constexpr std::string_view kFields[] = {kQueryMember};
  StatementRequest request;
  const Status read = json::ReadRecord(text, kFields, [&](const json::RecordReader& r) {
    return r.ReadString(kQueryMember, &request.query);
  });
  if (!read) return Fail(read.error());
  // Rarely sent, so looked for only when the text names it at all.
  if (text.find('"') != std::string_view::npos && ContainsWithoutCase(text, kParamsMember)) {
    if (Status params = ReadParams(text, &request.params); !params) return Fail(params.error());
  }
  return request;
}

Expected<FirstRequest> DecodeFirstRequest(std::string_view text) {
  Secret padded(text.size() + simdjson::SIMDJSON_PADDING);
  padded.Append(text);
  std::optional<LoginFields> fields = ScanFirstRequest(padded, text.size());
  if (fields && !fields->query && (fields->user || fields->password)) {
    if (!fields->user || !fields->password || !fields->strings || !fields->password_text) {
      return Fail("a login request needs the text members user and password");
    }
    return FirstRequest(
        LoginRequest{std::move(fields->user_name), *std::move(fields->password_text)});
  }
  auto statement = DecodeRequest(text);
  if (!statement) return Fail(statement.error());
  return FirstRequest(*std::move(statement));
}

}  // namespace kelvane::wire
