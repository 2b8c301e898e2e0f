#include "base/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(Crc32cTest, KnownValuesAndPieces) {
  // The check value of CRC-32C, and the vectors of RFC 3720 (iSCSI), appendix B.4.
  EXPECT_EQ(Crc32c("123456789"), 0xe3069283u);
  EXPECT_EQ(Crc32c(std::string(32, '\0')), 0x8a9136aau);
  EXPECT_EQ(Crc32c(std::string(32, '\xff')), 0x62a8ab43u);
  std::string ascending;
  for (int i = 0; i < 32; ++i) ascending.push_back(static_cast<char>(i));
  EXPECT_EQ(Crc32c(ascending), 0x46dd794eu);
  EXPECT_EQ(Crc32c(""), 0u);

  // Any split of a text into two pieces gives the checksum of the whole (both the eight-byte
  // steps and the byte steps are crossed).
  const std::string text = "{\"table\":\"users\",\"delete\":{\"rows\":[0]},\"lsn\":9,";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(Crc32c(text.substr(cut), Crc32c(text.substr(0, cut))), Crc32c(text)) << cut;
  }
  // One flipped bit anywhere changes it.
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string damaged = text;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    EXPECT_NE(Crc32c(damaged), Crc32c(text)) << at;
  }
}

}  // namespace
}  // namespace kelvane
