// Identity, clock, site and network values: the pure conversions, then the operations against
// the simulated controller over UDP.
#include "signal/2017/kv4590/identity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "signal/json_call.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;
using kv4590::DateTime;

// Sets the process's time zone (TZ) for one test and puts the old one back afterwards.
class Zone {
  public:
    explicit Zone(const char* tz) {
        if (const char* saved = std::getenv("TZ")) saved_ = saved;
        set(tz);
    }
    ~Zone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
    void set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

framex::FrameModel replyWith(std::vector<Bytes> values, std::uint8_t type = framex::kQueryReply) {
    std::vector<framex::FrameData> items;
    std::uint8_t attribute = 1;
    for (auto& v : values) items.push_back(kv4590::setItem({2, 2, attribute++, 0}, std::move(v)));
    return kv4590::buildRequest({0, 0, 0, 2}, type, std::move(items));
}

TEST(DateTimeValue, BothWays) {
    struct Case {
        DateTime d;
        Bytes wire;
        const char* text;
    };
    const Case cases[] = {
        {{2024, 3, 5, 8, 9, 10}, {0x07, 0xE8, 0x03, 0x05, 0x08, 0x09, 0x0A}, "2024-03-05 08:09:10"},
        {{999, 1, 2, 3, 4, 5}, {0x03, 0xE7, 0x01, 0x02, 0x03, 0x04, 0x05}, "0999-01-02 03:04:05"},
        {{2099, 12, 31, 23, 59, 59},
         {0x08, 0x33, 0x0C, 0x1F, 0x17, 0x3B, 0x3B},
         "2099-12-31 23:59:59"},
        {{65535, 255, 0, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
         "65535-255-00 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv4590::dateTimeBytes(c.d), c.wire) << c.text;
        auto back = kv4590::dateTimeFromValue(c.wire);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.d);
        EXPECT_EQ(kv4590::dateTimeText(*back), c.text);
    }
}

TEST(DateTimeValue, ShortValueIsNothingLongerReadsFirstSeven) {
    EXPECT_FALSE(kv4590::dateTimeFromValue(Bytes{0x07, 0xE8, 0x03, 0x05, 0x08, 0x09}));
    EXPECT_FALSE(kv4590::dateTimeFromValue(Bytes{}));
    auto d = kv4590::dateTimeFromValue(Bytes{0x07, 0xE8, 0x03, 0x05, 0x08, 0x09, 0x0A, 0xFF});
    ASSERT_TRUE(d);
    EXPECT_EQ(kv4590::dateTimeText(*d), "2024-03-05 08:09:10");
}

// The clock is written in the computer's local time: the same instant gives other wall-clock
// fields under another zone.
TEST(DateTimeValue, LocalTimeOfTheComputer) {
    // 2024-03-05 08:09:10 UTC
    auto t = std::chrono::system_clock::from_time_t(1709626150);
    Zone zone("UTC0");
    EXPECT_EQ(kv4590::localDateTime(t), (DateTime{2024, 3, 5, 8, 9, 10}));
    zone.set("CST-8");
    EXPECT_EQ(kv4590::localDateTime(t), (DateTime{2024, 3, 5, 16, 9, 10}));
    zone.set("EST5");
    EXPECT_EQ(kv4590::localDateTime(t), (DateTime{2024, 3, 5, 3, 9, 10}));
}

TEST(TextField, Reading) {
    struct Case {
        Bytes wire;
        std::string text;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x43, 0x42, 0x41}, "ABC"},
        {{0x43, 0x42, 0x41}, "ABC"},
        {{0x00, 0x00, 0x00}, ""},
        {{}, ""},
        // Only the leading zeros go; one inside the text stays.
        {{0x00, 0x42, 0x00, 0x41}, std::string("A\0B", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::textFromField(c.wire), c.text);
}

TEST(TextField, WritingPadsTo128AndReverses) {
    auto f = kv4590::textField("AB");
    ASSERT_EQ(f.size(), 128u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 126), Bytes(126, 0x00));
    EXPECT_EQ(f[126], 0x42);
    EXPECT_EQ(f[127], 0x41);
    EXPECT_EQ(kv4590::textFromField(f), "AB");
    EXPECT_EQ(kv4590::textField(""), Bytes(128, 0x00));

    // A longer text is not cut, only reversed.
    std::string longer(130, 'x');
    longer.front() = 'a';
    auto g = kv4590::textField(longer);
    ASSERT_EQ(g.size(), 130u);
    EXPECT_EQ(g.back(), 'a');
}

TEST(Ipv4Value, Reading) {
    EXPECT_EQ(kv4590::ipv4FromValue(Bytes{0xC0, 0xA8, 0x01, 0x0A}), "10.1.168.192");
    EXPECT_EQ(kv4590::ipv4FromValue(Bytes{0x64, 0x01, 0xA8, 0xC0, 0x99}), "192.168.1.100");
    EXPECT_FALSE(kv4590::ipv4FromValue(Bytes{0x01, 0xA8, 0xC0}));
}

TEST(Ipv4Value, Writing) {
    struct Case {
        const char* text;
        std::optional<Bytes> wire;
    };
    const Case cases[] = {
        {"10.1.2.3", Bytes{0x03, 0x02, 0x01, 0x0A}},
        {"192.168.1.100", Bytes{0x64, 0x01, 0xA8, 0xC0}},
        // Parts that are not numbers count as 0; numbers keep their low 8 bits.
        {"a.2.-1.300", Bytes{0x2C, 0xFF, 0x02, 0x00}},
        {"+7.1x.. 4", Bytes{0x00, 0x00, 0x00, 0x07}},
        {"99999999999999999999.1.1.1", Bytes{0x01, 0x01, 0x01, 0x00}},
        // Parts after the fourth are ignored.
        {"1.2.3.4.5", Bytes{0x04, 0x03, 0x02, 0x01}},
        {"1.2.3.", Bytes{0x00, 0x03, 0x02, 0x01}},
        // Fewer than four parts cannot make an address.
        {"1.2.3", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kv4590::ipv4Value(c.text), c.wire) << c.text;
}

TEST(Ipv4Reply, ThreeAddressesNeeded) {
    auto r = kv4590::ipAddrFromReply(
        replyWith({{0x64, 0x01, 0xA8, 0xC0}, {0x00, 0xFF, 0xFF, 0xFF}, {0x01, 0x01, 0xA8, 0xC0}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (signal::IpAddr{"192.168.1.100", "255.255.255.0", "192.168.1.1"}));

    EXPECT_FALSE(kv4590::ipAddrFromReply(replyWith({{0x64, 0x01, 0xA8, 0xC0}, {0, 0, 0, 0}})));
    EXPECT_FALSE(kv4590::ipAddrFromReply(replyWith({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3}})));
    EXPECT_FALSE(kv4590::ipAddrFromReply(replyWith({})));
}

TEST(UpperIpReply, AddressAndPort) {
    struct Case {
        std::vector<Bytes> values;
        std::optional<signal::UpperIpInfo> info;
    };
    const Case cases[] = {
        {{{0x0A, 0x01, 0xA8, 0xC0}, {0x13, 0x88}}, signal::UpperIpInfo{"192.168.1.10", 5000}},
        {{{0x0A, 0x01, 0xA8, 0xC0}, {0xFF, 0xFF}}, signal::UpperIpInfo{"192.168.1.10", 65535}},
        {{{0x0A, 0x01, 0xA8, 0xC0}, {0x50}}, signal::UpperIpInfo{"192.168.1.10", 80}},
        {{{0x0A, 0x01, 0xA8, 0xC0}}, std::nullopt},
        {{{0x0A, 0x01, 0xA8}, {0x13, 0x88}}, std::nullopt},
        // A port of unusable length.
        {{{0x0A, 0x01, 0xA8, 0xC0}, {}}, std::nullopt},
        {{{0x0A, 0x01, 0xA8, 0xC0}, {1, 2, 3, 4, 5}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv4590::upperIpInfoFromReply(replyWith(c.values)), c.info);
}

TEST(IdentityRecords, JsonRoundTrip) {
    signal::IpAddr ip{"10.0.0.2", "255.0.0.0", "10.0.0.1"};
    nlohmann::json j = ip;
    EXPECT_EQ(
        j, nlohmann::json::parse(R"({"ip":"10.0.0.2","mask":"255.0.0.0","gateway":"10.0.0.1"})"));
    EXPECT_EQ(j.get<signal::IpAddr>(), ip);

    signal::UpperIpInfo upper{"10.0.0.9", 5000};
    j = upper;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"ip":"10.0.0.9","port":5000})"));
    EXPECT_EQ(j.get<signal::UpperIpInfo>(), upper);
    EXPECT_THROW(nlohmann::json::parse(R"({"port":"x"})").get<signal::UpperIpInfo>(),
                 nlohmann::json::type_error);
}

// Against the simulated controller over UDP.

// A simulator on a port of the system's choosing, so tests may run side by side.
std::vector<std::string> simArgs(std::vector<std::string> faults = {}) {
    faults.insert(faults.begin(), {"--udp", "127.0.0.1:0"});
    return faults;
}

std::shared_ptr<kv4590::UdpClient> connect(const test::Sim& sim) {
    auto c = kv4590::NewUdpClientTyped(2, sim.address(), 2);
    EXPECT_TRUE(c) << c.error().text;
    return *c;
}

// The value the controller now holds for one object, asked directly.
Bytes stored(kv4590::UdpClient& c, kv4590::Address a) {
    auto reply = kv4590::query(c, {a});
    if (!reply || reply->Data.empty()) return {};
    return reply->Data.front().ItemValue;
}

TEST(IdentityOnSim, ReadsTheControllersValues) {
    test::Sim sim(simArgs());
    auto c = connect(sim);
    EXPECT_EQ(c->ReadProduct(), "QSC-4 simulated signal controller");
    EXPECT_EQ(c->ReadDeviceNo(), "QSC4-0001");
    EXPECT_EQ(c->ReadProductDate(), "2023-05-18 09:30:00");
    EXPECT_EQ(c->ReadParamDate(), "2024-03-05 08:09:10");
    EXPECT_EQ(c->ReadInstallCross(), "Centre St & Station Rd #1");
    EXPECT_EQ(c->ReadIPV4(), (signal::IpAddr{"192.168.1.100", "255.255.255.0", "192.168.1.1"}));
    EXPECT_EQ(c->ReadUpperComputerIPV4(), (signal::UpperIpInfo{"192.168.1.10", 5000}));
    EXPECT_EQ(c->ReadTimeZone(), 28800);
    EXPECT_EQ(c->ReadDeviceID(), 1);
    EXPECT_EQ(c->ReadCrossNum(), 1);
    EXPECT_EQ(c->ReadClockSign(), 1);
}

TEST(IdentityOnSim, WritesStayWritten) {
    test::Sim sim(simArgs());
    auto c = connect(sim);

    ASSERT_TRUE(c->WriteInstallCross("AB"));
    Bytes field(126, 0x00);
    field.insert(field.end(), {0x42, 0x41});
    EXPECT_EQ(stored(*c, {2, 1, 0, 0}), field);
    EXPECT_EQ(c->ReadInstallCross(), "AB");

    signal::IpAddr ip{"10.1.2.3", "255.255.0.0", "10.1.0.1"};
    ASSERT_TRUE(c->WriteIPV4(ip));
    EXPECT_EQ(stored(*c, {2, 2, 1, 0}), (Bytes{0x03, 0x02, 0x01, 0x0A}));
    EXPECT_EQ(c->ReadIPV4(), ip);

    signal::UpperIpInfo upper{"10.0.0.9", 65000};
    ASSERT_TRUE(c->WriteUpperComputerIPV4(upper));
    EXPECT_EQ(stored(*c, {2, 3, 2, 0}), (Bytes{0xFD, 0xE8}));
    EXPECT_EQ(c->ReadUpperComputerIPV4(), upper);

    struct Zone {
        std::int64_t seconds;
        Bytes wire;
    };
    for (const auto& z :
         {Zone{-18000, {0xFF, 0xFF, 0xB9, 0xB0}}, Zone{28800, {0x00, 0x00, 0x70, 0x80}}}) {
        ASSERT_TRUE(c->WriteTimeZone(z.seconds));
        EXPECT_EQ(stored(*c, {2, 4, 0, 0}), z.wire);
        EXPECT_EQ(c->ReadTimeZone(), z.seconds);
    }

    ASSERT_TRUE(c->WriteDeviceID(70000));
    EXPECT_EQ(c->ReadDeviceID(), 70000);
    ASSERT_TRUE(c->WriteCrossNum(258));  // low 8 bits
    EXPECT_EQ(c->ReadCrossNum(), 2);
    EXPECT_TRUE(c->GpsTiming());
}

// The clock and the parameter date take the computer's local time of the instant given.
TEST(IdentityOnSim, ClockAndParameterDate) {
    test::Sim sim(simArgs());
    auto c = connect(sim);
    auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(c->WriteTime(before));
    auto read = c->ReadTime();
    ASSERT_TRUE(read) << read.error().text;
    // Same text form throughout, so the texts order like the times.
    EXPECT_GE(*read, kv4590::dateTimeText(kv4590::localDateTime(before - std::chrono::seconds(1))));
    EXPECT_LE(*read, kv4590::dateTimeText(kv4590::localDateTime(std::chrono::system_clock::now() +
                                                                std::chrono::seconds(1))));

    auto t = std::chrono::system_clock::from_time_t(1709626150);
    EXPECT_EQ(c->WriteParamDate(t), true);
    EXPECT_EQ(c->ReadParamDate(), kv4590::dateTimeText(kv4590::localDateTime(t)));
}

// What cannot make a valid frame is refused before anything is sent: nothing listens on the
// port, so a sent frame would end in the link's time-out instead.
TEST(IdentityOnSim, RefusedBeforeSending) {
    auto c = kv4590::NewUdpClientTyped(2, "127.0.0.1:" + std::to_string(test::freeUdpPort()), 2);
    ASSERT_TRUE(c);
    auto& client = **c;
    auto start = std::chrono::steady_clock::now();
    const signal::IpAddr badIps[] = {{"10.1.2.3", "", "10.1.0.1"},
                                     {"", "255.0.0.0", "10.0.0.1"},
                                     {"10.1.2.3", "255.0.0.0", ""},
                                     {"10.1.2", "255.0.0.0", "10.0.0.1"},
                                     {"10.1.2.3", "255.0.0.0", "gateway"}};
    for (const auto& ip : badIps) EXPECT_EQ(client.WriteIPV4(ip).error().text, "ip error") << ip.Ip;
    const signal::UpperIpInfo badUppers[] = {{"10.0.0.9", 0}, {"", 5000}, {"10.0.9", 5000}};
    for (const auto& u : badUppers)
        EXPECT_EQ(client.WriteUpperComputerIPV4(u).error().text, "ip error") << u.Ip;
    EXPECT_EQ(client.WriteInstallCross(std::string(252, 'x')).error().text, "set error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(IdentityOnSim, RefusedReplies) {
    test::Sim sim(simArgs({"--error-replies"}));
    auto c = connect(sim);
    auto readError = [](const auto& r) { return r ? std::string("accepted") : r.error().text; };
    EXPECT_EQ(readError(c->ReadTime()), "read error");
    EXPECT_EQ(readError(c->ReadIPV4()), "read error");
    EXPECT_EQ(readError(c->ReadUpperComputerIPV4()), "read error");
    EXPECT_EQ(readError(c->ReadTimeZone()), "read error");
    EXPECT_EQ(readError(c->ReadDeviceID()), "read error");
    EXPECT_EQ(readError(c->ReadCrossNum()), "read error");
    EXPECT_EQ(readError(c->ReadClockSign()), "read error");
    // The identity texts take any reply that decodes: the error reply's item has no value.
    EXPECT_EQ(c->ReadProduct(), "");
    // A date needs its seven bytes.
    EXPECT_EQ(readError(c->ReadProductDate()), "read error");

    auto now = std::chrono::system_clock::now();
    EXPECT_EQ(c->WriteTime(now).error().text, "write error");
    EXPECT_EQ(c->GpsTiming().error().text, "write error");
    EXPECT_EQ(c->WriteIPV4({"10.1.2.3", "255.0.0.0", "10.0.0.1"}).error().text, "write error");
    EXPECT_EQ(c->WriteUpperComputerIPV4({"10.0.0.9", 5000}).error().text, "write error");
    EXPECT_EQ(c->WriteTimeZone(3600).error().text, "write timeZone error");
    EXPECT_EQ(c->WriteDeviceID(3).error().text, "write timeZone error");
    EXPECT_EQ(c->WriteCrossNum(3).error().text, "write timeZone error");
    EXPECT_EQ(c->WriteInstallCross("AB").error().text, "set error");
    EXPECT_EQ(c->WriteParamDate(now), false);
}

// A refused object leaves the others alone; a reply that fails its CRC is no reply.
TEST(IdentityOnSim, RefusedObjectAndBrokenReply) {
    {
        test::Sim sim(simArgs({"--refuse", "2.4.0.0"}));
        auto c = connect(sim);
        EXPECT_EQ(c->ReadTimeZone().error().text, "read error");
        EXPECT_EQ(c->WriteTimeZone(0).error().text, "write timeZone error");
        EXPECT_EQ(c->ReadDeviceID(), 1);
    }
    {
        test::Sim sim(simArgs({"--corrupt-crc"}));
        auto c = connect(sim);
        EXPECT_EQ(c->ReadProduct().error().text, "read error");
        EXPECT_EQ(c->ReadParamDate().error().text, "read error");
        EXPECT_EQ(c->WriteParamDate(std::chrono::system_clock::now()), false);
        EXPECT_EQ(c->WriteInstallCross("AB").error().text, "set error");
    }
}

// The calibration waits longer than an ordinary exchange; the time-zone write only 2 seconds.
TEST(IdentityOnSim, LongerWaits) {
    {
        test::Sim sim(simArgs({"--delay", "3100"}));
        auto c = connect(sim);
        EXPECT_TRUE(c->GpsTiming());
    }
    {
        test::Sim sim(simArgs({"--delay", "2500"}));
        auto c = connect(sim);
        auto r = c->WriteTimeZone(0);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text, "write timeZone error");  // the link's time-out
    }
}

// Over a serial line the calibration waits 2 seconds for its answer where an ordinary exchange
// gives up after 200 ms.
TEST(IdentityOnSim, SerialCalibrationWaitsLonger) {
    test::Sim sim({"--pty", "--delay", "1000"});
    auto c = kv4590::NewUdpClientTyped(2, sim.address(), kv4590::kSerial);
    ASSERT_TRUE(c) << c.error().text;
    EXPECT_TRUE((*c)->GpsTiming());
    auto zone = (*c)->ReadTimeZone();
    ASSERT_FALSE(zone);
    EXPECT_EQ(zone.error().text, "no response");
}

// Against a scripted controller that records the frames and gives one fixed reply.

std::unique_ptr<test::Peer> replying(std::uint8_t type, std::vector<framex::FrameData> items) {
    return std::make_unique<test::Peer>([=](const framex::FrameModel&) -> std::optional<Bytes> {
        return kv4590::buildRequest({0, 0, 0, 2}, type, items).ToByte();
    });
}

std::shared_ptr<kv4590::UdpClient> connect(const test::Peer& peer) {
    return test::clientOf(peer.address());
}

// The request's items as "address=value" texts.
using test::itemsOf;

TEST(IdentityFrames, WhatTheWritesSend) {
    Zone zone("UTC0");
    auto t = std::chrono::system_clock::from_time_t(1709626150);  // 2024-03-05 08:09:10 UTC

    using Call = std::function<bool(kv4590::UdpClient&)>;
    struct Case {
        Call call;
        std::vector<std::string> items;  // of the one frame sent
    };
    const Case cases[] = {
        {[&](auto& c) { return bool(c.WriteTime(t)); }, {"13.1.11.0=07 E8 03 05 08 09 0A"}},
        {[&](auto& c) { return c.WriteParamDate(t) == true; }, {"1.5.0.0=07 E8 03 05 08 09 0A"}},
        {[](auto& c) { return bool(c.GpsTiming()); }, {"200.1.3.0=00"}},
        {[](auto& c) {
             return bool(c.WriteIPV4({"10.1.2.3", "255.255.0.0", "10.1.0.1"}));
         },
         {"2.2.1.0=03 02 01 0A", "2.2.2.0=00 00 FF FF", "2.2.3.0=01 00 01 0A"}},
        {[](auto& c) {
             return bool(c.WriteUpperComputerIPV4({"10.0.0.9", 70000}));
         },
         {"2.3.1.0=09 00 00 0A", "2.3.2.0=11 70"}},
        {[](auto& c) { return bool(c.WriteTimeZone(-18000)); }, {"2.4.0.0=FF FF B9 B0"}},
        {[](auto& c) { return bool(c.WriteDeviceID(7)); }, {"2.5.0.0=00 00 00 07"}},
        {[](auto& c) { return bool(c.WriteCrossNum(0x1FF)); }, {"2.6.0.0=FF"}},
        {[](auto& c) { return bool(c.ReadTime()); }, {"13.1.11.0="}},
        {[](auto& c) { return bool(c.ReadIPV4()); }, {"2.2.0.0="}},
    };
    for (const auto& tc : cases) {
        // A set reply to everything; the reads then fail on the missing items, which is fine
        // here: only the frames sent are looked at.
        auto peer = replying(framex::kSetReply, {});
        auto c = connect(*peer);
        bool ok = tc.call(*c);
        auto requests = peer->requests();
        ASSERT_EQ(requests.size(), 1u) << tc.items.front();
        EXPECT_EQ(itemsOf(requests[0]), tc.items);
        const bool isSet = tc.items.front().back() != '=';
        EXPECT_EQ(requests[0].FrameType, isSet ? framex::kSet : framex::kQuery);
        EXPECT_EQ(ok, isSet) << tc.items.front();
    }
}

// Both date-time writes, given a time as a caller of the JSON interface (the command-line
// client, the method table) gives it, on a machine at UTC+8: a time that carries a zone offset
// is written as its wall-clock reading in that zone; only a time without one is read in the
// computer's zone.
TEST(IdentityFrames, DateTimeWritesKeepTheZoneTheTimeWasGivenIn) {
    Zone zone("CST-8");
    const std::string at8_09_10 = "07 E8 03 05 08 09 0A";
    struct Case {
        nlohmann::json time;
        std::string value;
    };
    const Case cases[] = {
        {"2024-03-05T08:09:10-05:00", at8_09_10},
        {"2024-03-05T08:09:10+05:30", at8_09_10},
        {"2024-03-05T08:09:10+08:00", at8_09_10},
        {"2024-03-05T08:09:10Z", at8_09_10},
        {"2024-03-05T08:09:10.750-05:00", at8_09_10},
        // Already the 6th in UTC and here, still the 5th where it was written.
        {"2024-03-05T23:30:00-05:00", "07 E8 03 05 17 1E 00"},
        {"2024-03-05 08:09:10", at8_09_10},    // no zone named: the computer's
        {1709626150, "07 E8 03 05 10 09 0A"},  // Unix seconds: the computer's zone
    };
    struct Write {
        const char* address;
        std::function<signal::JsonCallOutcome(kv4590::UdpClient&, const nlohmann::json&)> call;
    };
    const Write writes[] = {
        {"13.1.11.0",
         [](auto& c, const auto& args) {
             return signal::callWithJson(c, &kv4590::UdpClient::WriteTime, args);
         }},
        {"1.5.0.0",
         [](auto& c, const auto& args) {
             return signal::callWithJson(c, &kv4590::UdpClient::WriteParamDate, args);
         }},
    };
    for (const auto& w : writes)
        for (const auto& tc : cases) {
            auto peer = replying(framex::kSetReply, {});
            auto c = connect(*peer);
            auto out = w.call(*c, nlohmann::json::array({tc.time}));
            ASSERT_EQ(out.argumentError, "") << tc.time;
            ASSERT_TRUE(out.result) << tc.time;
            auto requests = peer->requests();
            ASSERT_EQ(requests.size(), 1u) << tc.time;
            EXPECT_EQ(itemsOf(requests[0]), std::vector<std::string>{w.address + ("=" + tc.value)})
                << w.address << " " << tc.time;
        }
}

TEST(IdentityFrames, ReplyShapes) {
    using framex::kQueryError, framex::kQueryReply, framex::kSetError, framex::kSetReply;
    using Call = std::function<std::string(kv4590::UdpClient&)>;
    auto text = [](auto r) -> std::string {
        if (!r) return "error: " + r.error().text;
        if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>)
            return *r;
        else
            return std::to_string(*r);
    };
    auto status = [](Status r) -> std::string { return r ? "ok" : "error: " + r.error().text; };
    auto item = [](Bytes v) { return test::dataItem(2, 4, 0, 0, std::move(v)); };
    struct Case {
        const char* name;
        std::uint8_t type;
        std::vector<framex::FrameData> items;
        Call call;
        std::string expect;
    };
    const Case cases[] = {
        {"time zone",
         kQueryReply,
         {item({0xFF, 0xFF, 0xB9, 0xB0})},
         [&](auto& c) { return text(c.ReadTimeZone()); },
         "-18000"},
        {"time zone of 3 bytes is never negative",
         kQueryReply,
         {item({0xFF, 0xFF, 0xFF})},
         [&](auto& c) { return text(c.ReadTimeZone()); },
         "16777215"},
        {"time zone of 5 bytes",
         kQueryReply,
         {item({0, 0, 0, 0, 1})},
         [&](auto& c) { return text(c.ReadTimeZone()); },
         "error: BytesToInt bytes lenth is invaild!"},
        {"device id without value",
         kQueryReply,
         {item({})},
         [&](auto& c) { return text(c.ReadDeviceID()); },
         "error: BytesToInt bytes lenth is invaild!"},
        {"device id without item",
         kQueryReply,
         {},
         [&](auto& c) { return text(c.ReadDeviceID()); },
         "error: read error"},
        {"intersection number, first byte",
         kQueryReply,
         {item({0xFE, 0x01})},
         [&](auto& c) { return text(c.ReadCrossNum()); },
         "254"},
        {"clock flag without value",
         kQueryReply,
         {item({})},
         [&](auto& c) { return text(c.ReadClockSign()); },
         "error: read error"},
        {"clock",
         kQueryReply,
         {item({0x03, 0xE7, 1, 2, 3, 4, 5})},
         [&](auto& c) { return text(c.ReadTime()); },
         "0999-01-02 03:04:05"},
        {"clock of 6 bytes",
         kQueryReply,
         {item({0x07, 0xE8, 1, 2, 3, 4})},
         [&](auto& c) { return text(c.ReadTime()); },
         "error: read error"},
        {"clock refused",
         kQueryError,
         {item({0x07, 0xE8, 1, 2, 3, 4, 5})},
         [&](auto& c) { return text(c.ReadTime()); },
         "error: read error"},
        {"product from a query error reply",
         kQueryError,
         {item({0x00, 0x00, 0x43, 0x42, 0x41})},
         [&](auto& c) { return text(c.ReadProduct()); },
         "ABC"},
        {"device number without item",
         kQueryReply,
         {},
         [&](auto& c) { return text(c.ReadDeviceNo()); },
         "error: read error"},
        {"production date from a set error reply",
         kSetError,
         {item({0x07, 0xE8, 3, 5, 8, 9, 10})},
         [&](auto& c) { return text(c.ReadProductDate()); },
         "2024-03-05 08:09:10"},
        {"parameter date accepted",
         kSetReply,
         {},
         [&](auto& c) { return text(c.WriteParamDate({})); },
         "1"},
        {"parameter date answered with a query reply",
         kQueryReply,
         {},
         [&](auto& c) { return text(c.WriteParamDate({})); },
         "0"},
        {"installation text answered with a query reply",
         kQueryReply,
         {},
         [&](auto& c) { return status(c.WriteInstallCross("AB")); },
         "error: set error"},
        {"clock answered with a query reply",
         kQueryReply,
         {},
         [&](auto& c) { return status(c.WriteTime({})); },
         "ok"},
        {"upper computer port of 1 byte",
         kQueryReply,
         {item({1, 0, 0, 127}), item({80})},
         [&](auto& c) {
             auto r = c.ReadUpperComputerIPV4();
             return r ? r->Ip + ":" + std::to_string(r->Port) : r.error().text;
         },
         "127.0.0.1:80"},
    };
    for (const auto& tc : cases) {
        auto peer = replying(tc.type, tc.items);
        auto c = connect(*peer);
        EXPECT_EQ(tc.call(*c), tc.expect) << tc.name;
    }
}

}  // namespace
}  // namespace quorvel
