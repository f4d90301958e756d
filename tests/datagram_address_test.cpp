// The UDP address text both systems' sockets read and write, without sockets.
#include <gtest/gtest.h>

#include "platform/datagram_socket.hpp"

namespace quorvel {
namespace {

TEST(DatagramAddress, SplitsHostAndPort) {
    struct Case {
        std::string address, host, port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:4001", "127.0.0.1", "4001"},
        {"[::1]:4001", "::1", "4001"},
        {"controller.local:161", "controller.local", "161"},
        {"[]:5", "[]", "5"},  // nothing inside the brackets: left for the lookup to refuse
    };
    for (const auto& c : cases) {
        auto parts = platform::splitAddress(c.address);
        ASSERT_TRUE(parts) << c.address;
        EXPECT_EQ(parts->host, c.host) << c.address;
        EXPECT_EQ(parts->port, c.port) << c.address;
    }
    for (std::string bad : {"127.0.0.1", "127.0.0.1:", ":4001", ""}) {
        auto parts = platform::splitAddress(bad);
        ASSERT_FALSE(parts) << bad;
        EXPECT_EQ(parts.error().text, "dial udp " + bad + ": missing port in address");
    }
}

TEST(DatagramAddress, JoinsWithBracketsAroundIpv6) {
    EXPECT_EQ(platform::joinAddress("127.0.0.1", "4001"), "127.0.0.1:4001");
    EXPECT_EQ(platform::joinAddress("::1", "4001"), "[::1]:4001");
    EXPECT_EQ(platform::joinAddress("fe80::1%2", "53"), "[fe80::1%2]:53");
}

}  // namespace
}  // namespace quorvel
