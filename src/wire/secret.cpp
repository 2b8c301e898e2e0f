#include "wire/secret.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace kelvane::wire {

void Cleanse(std::span<char> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

void Cleanse(std::string* text) {
  // Bytes between the size and the capacity may still hold what an earlier, longer content left
  // there; resizing first makes the whole buffer ours to write.
  text->resize(text->capacity());
  Cleanse(std::span<char>(text->data(), text->size()));
  text->clear();
}

void Cleanse(std::vector<char>* bytes) {
  bytes->resize(bytes->capacity());
  Cleanse(std::span<char>(bytes->data(), bytes->size()));
  bytes->clear();
}

Secret::Secret(std::size_t capacity) : bytes_(capacity) {}

Secret Secret::Of(std::string_view text) {
  Secret secret(text.size());
  secret.Append(text);
  return secret;
}

Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {
  // A moved vector hands its buffer over whole, so no copy of the bytes is left behind.
  other.bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    other.bytes_.clear();
  }
  return *this;
}

Secret::~Secret() { Cleanse(std::span<char>(bytes_.data(), bytes_.size())); }

bool Secret::Append(std::string_view bytes) {
  if (bytes.size() > bytes_.size() - size_) return false;
  if (!bytes.empty()) std::memcpy(bytes_.data() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void Secret::Clear() {
  Cleanse(std::span<char>(bytes_.data(), bytes_.size()));
  size_ = 0;
}

}  // namespace kelvane::wire
