// RequestFramer: finds where each JSON value ends in a connection's byte stream.
//
// Requests arrive as a stream of JSON values separated by white space or by nothing, and one
// value may come in many pieces. The framer tracks just enough of the syntax to know where a
// value ends (strings and their escapes, the nesting depth of objects and arrays, the end of a
// bare number or literal) and hands each whole value on for parsing; it does not check the rest
// of the syntax. A byte that cannot start any JSON value is refused as soon as it arrives,
// without waiting for more input, and a closing bracket that does not match the open one ends
// the value at once, so that the parser reports it instead of the client waiting for a reply.
//
// A value may be at most a bound in length. The framer refuses a value as soon as it has seen one
// byte more, and tells its reader how much it may take next (room()), so that it never holds
// more than one value's bound (and that one byte) of a value not yet taken.
//
// Not thread-safe: one framer per connection, used by its thread.

#ifndef KELVANE_SERVER_REQUEST_FRAMER_H_
#define KELVANE_SERVER_REQUEST_FRAMER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::server {

class RequestFramer {
 public:
  // 16 MiB.
  static constexpr std::size_t kDefaultMaxValueBytes = std::size_t{16} << 20;

  enum class Step {
    kValue,     // a whole value was taken
    kNeedMore,  // the bytes so far end between values or inside one
    kEnd,       // the input ended cleanly between values
  };

  // A framer for values of at most `max_value_bytes` bytes (at least 1). Its buffer starts
  // with room for one value at that bound, up to 8 KiB.
  explicit RequestFramer(std::size_t max_value_bytes = kDefaultMaxValueBytes);
  RequestFramer(const RequestFramer&) = delete;
  RequestFramer& operator=(const RequestFramer&) = delete;

  // Adds bytes that arrived. Should be called with no more than room() bytes.
  void Append(std::string_view bytes);

  // How many bytes the framer takes next: enough to finish the value under way at its bound and
  // see one byte more. Always at least 1 while Take has not failed.
  std::size_t room() const;

  // Marks the end of the input: nothing follows the bytes appended so far.
  void CloseInput();

  // Takes the next whole value, if the bytes so far hold one, into *value (its text exactly,
  // without surrounding white space) and returns kValue. Otherwise returns kNeedMore, or kEnd
  // once the input is closed and only white space is left. Fails with "invalid character 'h'
  // looking for beginning of value" (the offending character quoted) at a byte that cannot
  // start a value, with "request exceeds the limit of <bound> bytes" once a value is longer than
  // the bound, and with "unexpected EOF" when the input was closed inside a value. After a
  // failure the framer must not be used again.
  Expected<Step> Take(std::string* value);

  // The number of bytes held for values not yet taken.
  std::size_t buffered() const { return buffer_.size() - start_; }

  // Whether the bytes so far end inside a value (as the last Take found them).
  bool in_value() const { return kind_ != Kind::kNone; }

  // Changes the bound for the values that follow. Only between values (!in_value()).
  void set_max_value_bytes(std::size_t max_value_bytes);

  // Overwrites the bytes of the values already taken (and the white space around them) and
  // drops them, for a value that held a secret. The buffer is reserved at construction for a
  // value at the bound, so bytes of values that fit the bound are never left behind in a
  // smaller buffer that was given up.
  void WipeTaken();

 private:
  enum class Kind { kNone, kContainer, kString, kScalar };

  // Moves the value [start_, end) to *value and forgets it; fails when it exceeds the bound.
  Status TakeValue(std::size_t end, std::string* value);
  std::unexpected<Error> TooLarge() const;

  std::size_t max_value_bytes_;

  std::string buffer_;
  std::size_t start_ = 0;  // first byte of the current value, or of the white space before it
  std::size_t scan_ = 0;   // next byte to look at
  Kind kind_ = Kind::kNone;
  std::string closers_;  // the closing bracket of every open object and array, innermost last
  bool in_string_ = false;
  bool escaped_ = false;
  bool closed_ = false;
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_REQUEST_FRAMER_H_
