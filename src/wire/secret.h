// Secret: bytes that must not outlive their use, such as a password on its way to a check.
//
// A Secret owns one buffer of a capacity fixed when it is made, so the bytes are never copied
// into a reallocated buffer behind its back, and cleanses the whole buffer (OpenSSL's
// OPENSSL_cleanse, which the compiler cannot drop) when it is cleared, moved from or destroyed.
// Cleanse() does the same for buffers that held secret bytes in passing.
//
// Not thread-safe: a Secret belongs to one thread at a time.

#ifndef KELVANE_WIRE_SECRET_H_
#define KELVANE_WIRE_SECRET_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::wire {

// Overwrites `bytes` with zeros in a way the compiler keeps.
void Cleanse(std::span<char> bytes);
// Overwrites the whole of *text's buffer (its spare capacity included) and empties it.
void Cleanse(std::string* text);
// Overwrites the whole of *bytes' buffer and empties it.
void Cleanse(std::vector<char>* bytes);

class Secret {
 public:
  // An empty secret that can hold `capacity` bytes without growing.
  explicit Secret(std::size_t capacity = 0);
  // A secret holding `text` exactly (capacity: its size).
  static Secret Of(std::string_view text);

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // Appends `bytes`; returns false, appending nothing, when they do not fit in the capacity.
  bool Append(std::string_view bytes);
  bool Append(char c) { return Append(std::string_view(&c, 1)); }

  // Cleanses the bytes and empties the secret; the capacity stays.
  void Clear();

  std::string_view view() const { return std::string_view(bytes_.data(), size_); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return bytes_.size(); }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<char> bytes_;  // sized to the capacity once; never resized
  std::size_t size_ = 0;
};

}  // namespace kelvane::wire

#endif  // KELVANE_WIRE_SECRET_H_
