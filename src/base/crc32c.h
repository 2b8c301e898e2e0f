// CRC-32C (Castagnoli), the checksum of each journal record: it finds a record that a crash cut
// short or that the disk damaged.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_BASE_CRC32C_H_
#define KELVANE_BASE_CRC32C_H_

#include <cstdint>
#include <string_view>

namespace kelvane {

// The CRC-32C of `data` appended to a text whose CRC-32C is `crc` (0 for the empty text), so
// that a text may be checksummed in pieces: Crc32c(b, Crc32c(a)) == Crc32c(a + b).
std::uint32_t Crc32c(std::string_view data, std::uint32_t crc = 0);

}  // namespace kelvane

#endif  // KELVANE_BASE_CRC32C_H_
