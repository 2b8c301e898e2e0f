#include "server/listen_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelvane::server {
namespace {

TEST(IsLoopbackTest, TellsThisMachineFromOthers) {
  const struct {
    std::string address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"10.0.0.1", false},
      {"192.168.1.1", false},
      {"::", false},
      {"0.0.0.0", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1", false},
      {"128.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLoopback(asio::ip::make_address(c.address)), c.loopback) << c.address;
  }
  EXPECT_EQ(AddressText(asio::ip::make_address("::ffff:10.1.2.3")), "10.1.2.3");
  EXPECT_EQ(AddressText(asio::ip::make_address("::1")), "::1");
}

TEST(ResolveListenHostTest, TakesAddressesAsTheyAreAndResolvesNames) {
  for (const auto& [host, shown] :
       {std::pair{"127.0.0.1", "127.0.0.1"}, std::pair{"::1", "::1"}, std::pair{"[::1]", "::1"}}) {
    const auto addresses = ResolveListenHost(host);
    ASSERT_TRUE(addresses.has_value()) << addresses.error().message();
    ASSERT_EQ(addresses->size(), 1u);
    EXPECT_EQ(addresses->front().to_string(), shown);
  }
  const auto local = ResolveListenHost("localhost");
  ASSERT_TRUE(local.has_value()) << local.error().message();
  ASSERT_FALSE(local->empty());
  EXPECT_TRUE(std::ranges::all_of(*local, [](const auto& a) { return IsLoopback(a); }));
}

}  // namespace
}  // namespace kelvane::server
