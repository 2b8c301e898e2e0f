#include "server/request_framer.h"

#include <algorithm>
#include <span>

#include "value/quote.h"
#include "wire/secret.h"

namespace kelvane::server {

namespace {

constexpr std::size_t kInitialBuffer = 8 * 1024;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that may continue a bare number or literal. The parser decides whether the whole run
// is well-formed; the framer only needs to know where it stops.
bool ContinuesScalar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-';
}

// The byte as an error message shows it: in single quotes, escaped like a quoted text, a byte
// of 0x80 and above taken as the character with that code.
std::string QuoteByte(unsigned char c) {
  if (c == '\'') return "'\\''";
  std::string character;
  if (c < 0x80) {
    character.push_back(static_cast<char>(c));
  } else {
    character.push_back(static_cast<char>(0xC0 | (c >> 6)));
    character.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  const std::string quoted = value::Quote(character);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

}  // namespace

RequestFramer::RequestFramer(std::size_t max_value_bytes)
    : max_value_bytes_(max_value_bytes < 1 ? 1 : max_value_bytes) {
  buffer_.reserve(std::min<std::size_t>(max_value_bytes_ + 1, kInitialBuffer));
}

void RequestFramer::set_max_value_bytes(std::size_t max_value_bytes) {
  max_value_bytes_ = max_value_bytes < 1 ? 1 : max_value_bytes;
}

void RequestFramer::WipeTaken() {
  wire::Cleanse(std::span<char>(buffer_.data(), start_));
  buffer_.erase(0, start_);
  scan_ -= start_;
  start_ = 0;
}

std::size_t RequestFramer::room() const {
  // A value under way is never longer than the bound here: Take fails as soon as it is.
  const std::size_t pending = kind_ == Kind::kNone ? 0 : buffer_.size() - start_;
  return pending > max_value_bytes_ ? 1 : max_value_bytes_ + 1 - pending;
}

void RequestFramer::Append(std::string_view bytes) {
  // Values already taken are dropped here rather than one by one, so a burst of many small
  // requests moves the buffer once per read instead of once per request.
  buffer_.erase(0, start_);
  scan_ -= start_;
  start_ = 0;
  buffer_.append(bytes);
}

void RequestFramer::CloseInput() { closed_ = true; }

Expected<RequestFramer::Step> RequestFramer::Take(std::string* value) {
  for (; scan_ < buffer_.size(); ++scan_) {
    const char c = buffer_[scan_];
    switch (kind_) {
      case Kind::kNone:
        if (IsSpace(c)) {
          start_ = scan_ + 1;
          continue;
        }
        start_ = scan_;
        if (c == '{' || c == '[') {
          kind_ = Kind::kContainer;
          closers_.push_back(c == '{' ? '}' : ']');
        } else if (c == '"') {
          kind_ = Kind::kString;
          in_string_ = true;
        } else if (c == '-' || IsDigit(c) || c == 't' || c == 'f' || c == 'n') {
          kind_ = Kind::kScalar;
        } else {
          return Failf("invalid character {} looking for beginning of value",
                       QuoteByte(static_cast<unsigned char>(c)));
        }
        continue;
      case Kind::kScalar:
        if (!ContinuesScalar(c)) {
          // The byte after a bare value belongs to what comes next.
          if (Status taken = TakeValue(scan_, value); !taken) return Fail(taken.error());
          return Step::kValue;
        }
        continue;
      case Kind::kString:
      case Kind::kContainer:
        break;
    }
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (kind_ == Kind::kString) {
          if (Status taken = TakeValue(scan_ + 1, value); !taken) return Fail(taken.error());
          return Step::kValue;
        }
      }
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      closers_.push_back(c == '{' ? '}' : ']');
    } else if (c == '}' || c == ']') {
      // A mismatched bracket can never become valid: the value ends here and fails to parse.
      const bool matches = closers_.back() == c;
      if (matches) closers_.pop_back();
      if (!matches || closers_.empty()) {
        if (Status taken = TakeValue(scan_ + 1, value); !taken) return Fail(taken.error());
        return Step::kValue;
      }
    }
  }
  if (!closed_) {
    // The value under way can only grow: past the bound it is refused without waiting for more.
    if (kind_ != Kind::kNone && buffer_.size() - start_ > max_value_bytes_) return TooLarge();
    return Step::kNeedMore;
  }
  switch (kind_) {
    case Kind::kNone:
      return Step::kEnd;
    case Kind::kScalar:
      if (Status taken = TakeValue(buffer_.size(), value); !taken) return Fail(taken.error());
      return Step::kValue;
    case Kind::kString:
    case Kind::kContainer:
      break;
  }
  if (buffer_.size() - start_ > max_value_bytes_) return TooLarge();
  return Fail("unexpected EOF");
}

std::unexpected<Error> RequestFramer::TooLarge() const {
  return Failf("request exceeds the limit of {} bytes", max_value_bytes_);
}

Status RequestFramer::TakeValue(std::size_t end, std::string* value) {
  if (end - start_ > max_value_bytes_) return TooLarge();
  value->assign(buffer_, start_, end - start_);
  start_ = end;
  scan_ = end;
  kind_ = Kind::kNone;
  closers_.clear();
  in_string_ = false;
  escaped_ = false;
  return Ok();
}

}  // namespace kelvane::server
