// Fuzz target: the query server's request framing and decoding, on any byte stream.
//
// The first byte chooses how the stream is cut into reads (as a network would); the framer takes
// at most room() bytes a read, as the server does, and every value it hands on is decoded as a
// request. The framer must never hold more than the bound and one byte of an unfinished value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/request_framer.h"
#include "wire/request.h"

namespace {

constexpr std::size_t kBound = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = 1 + data[0] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  kelvane::server::RequestFramer framer(kBound);
  bool closed = false;
  while (true) {
    std::string value;
    auto step = framer.Take(&value);
    if (!step) return 0;  // refused: the connection would close here
    if (*step == kelvane::server::RequestFramer::Step::kEnd) return 0;
    if (*step == kelvane::server::RequestFramer::Step::kValue) {
      if (value.empty() || value.size() > kBound) __builtin_trap();
      (void)kelvane::wire::DecodeRequest(value);
      continue;
    }
    if (closed) __builtin_trap();  // a closed input never asks for more
    if (stream.empty()) {
      framer.CloseInput();
      closed = true;
      continue;
    }
    const std::size_t n = std::min({read_size, framer.room(), stream.size()});
    if (n == 0) __builtin_trap();
    framer.Append(stream.substr(0, n));
    stream.remove_prefix(n);
    if (framer.buffered() > kBound + 1) __builtin_trap();
  }
}
