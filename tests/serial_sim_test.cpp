// The serial exchange against the simulator over a pseudo-terminal at the line's pace (requests
// taken and replies written at 9600 baud), with and without the fixed wait; the simulator on a
// serial port of its own (--serial) at one end of a null-modem line; and the many-item reads of
// configuration snapshots, with their fall-back to one item a frame.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/snapshot.hpp"
#include "support/peer.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using signal::Plan;

std::shared_ptr<kv4590::UdpClient> serialClient(const std::string& port, bool fixedWait = false) {
    auto c = kv4590::NewUdpClientTyped(2, port, kv4590::kSerial, {.fixedWait = fixedWait});
    EXPECT_TRUE(c) << c.error().text;
    return c ? *c : nullptr;
}

// The bytes of each "result" line of the link's log, in order.
std::vector<std::string> resultsIn(const std::vector<std::string>& lines) {
    const std::string tag = "debug|result <======== : ";
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(tag, 0) == 0) out.push_back(l.substr(tag.size()));
    return out;
}

std::size_t bytesOf(const std::string& hex) {
    return hex.empty() ? 0 : (hex.size() + 1) / 3;
}

std::vector<Plan> sorted(std::vector<Plan> plans) {
    std::sort(plans.begin(), plans.end(),
              [](const Plan& a, const Plan& b) { return a.PlanNo < b.PlanNo; });
    return plans;
}

TEST(SerialSim, OneFrameIsReadAndNoMoreWhenTwoArriveBackToBack) {
    test::Sim sim({"--pty", "--pace", "--twice"});
    auto client = serialClient(sim.address());
    test::LogLines log;
    EXPECT_EQ(client->ReadDeviceVersion().value(), "1.2.0.0");
    // The copy that followed is thrown away before the next request, which gets its own reply.
    EXPECT_EQ(client->ReadPhaseStageNum().value(), 4);
    auto results = resultsIn(log.lines());
    ASSERT_EQ(results.size(), 2u);
    // Each read ended with its frame: a whole frame by its Length, not a byte of the copy.
    for (const auto& r : results) {
        bytex::Bytes wire;
        for (std::size_t i = 0; i + 1 < r.size(); i += 3)
            wire.push_back(static_cast<std::uint8_t>(std::stoul(r.substr(i, 2), nullptr, 16)));
        EXPECT_TRUE(framex::Frames2Struct(kv4590::escape(wire, false))) << r;
    }
    EXPECT_EQ(bytesOf(results[0]), 27u);
}

TEST(SerialSim, AReplyCutHalfwayTimesOutAndTheNextExchangeWorks) {
    for (bool fixedWait : {false, true}) {
        SCOPED_TRACE(fixedWait ? "fixed wait" : "early completion");
        test::Sim sim({"--pty", "--pace", "--cut", "2"});
        auto client = serialClient(sim.address(), fixedWait);
        EXPECT_EQ(client->ReadPhaseStageNum().value(), 4);
        auto cut = client->ReadPlanNum();
        ASSERT_FALSE(cut);
        // Early completion waits for the rest and gives up with the link's error; the fixed
        // wait takes the half that came, which fails its CRC test.
        EXPECT_EQ(cut.error().text, fixedWait ? "read error" : "no response");
        EXPECT_EQ(client->ReadPhaseStageNum().value(), 4);
    }
}

TEST(SerialSim, BothWaysReadAndWriteTheSame) {
    // A few slots only: with the fixed wait every exchange costs its 200 ms.
    test::Sim sim({"--pty", "--pace", "--preamble"});
    auto early = serialClient(sim.address());
    auto fixed = serialClient(sim.address(), true);
    const std::vector<std::int64_t> some{1, 2, 3};
    auto a = early->ReadPlan(some), b = fixed->ReadPlan(some);
    ASSERT_TRUE(a) << a.error().text;
    ASSERT_TRUE(b) << b.error().text;
    EXPECT_EQ(sorted(*a), sorted(*b));
    EXPECT_EQ(early->ReadPhaseStage({1, 2}).value(), fixed->ReadPhaseStage({1, 2}).value());
    EXPECT_TRUE(early->WriteScheme({{1, 45, 21}, {2, 50, 22}}));
    EXPECT_EQ(fixed->ReadScheme(some).value(),
              (std::vector<signal::Scheme>{{1, 45, 21}, {2, 50, 22}}));
}

TEST(SerialSim, AGarbledReplyFailsItsTestAndTheLineGoesOn) {
    test::Sim sim({"--pty", "--pace", "--corrupt-crc"});
    auto client = serialClient(sim.address());
    for (int i = 0; i < 2; ++i) {
        auto r = client->ReadPlanNum();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "read error");
    }
}

// A null-modem cable between two serial ports: two pseudo-terminals whose other sides a thread
// joins, so that what is written to one port is read from the other, as a USB adapter and a
// crossed cable give two computers.
class NullModem {
  public:
    NullModem() {
        termios raw{};
        ::cfmakeraw(&raw);
        char name[2][128];
        for (int i = 0; i < 2; ++i) {
            if (::openpty(&master_[i], &slave_[i], name[i], &raw, nullptr) != 0)
                throw std::runtime_error("openpty");
            ends_[i] = name[i];
        }
        if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
        relay_ = std::thread([this] { run(); });
    }
    ~NullModem() {
        (void)!::write(stop_[1], "x", 1);
        relay_.join();
        for (int fd : {master_[0], master_[1], slave_[0], slave_[1], stop_[0], stop_[1]})
            ::close(fd);
    }
    // The two ports' names ("/dev/pts/N").
    const std::string& end(int i) const { return ends_[i]; }

  private:
    void run() {
        for (;;) {
            pollfd p[3] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) continue;
            if (p[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN)) continue;
                std::uint8_t buf[4096];
                ssize_t n = ::read(master_[i], buf, sizeof buf);
                for (ssize_t done = 0; n > 0 && done < n;) {
                    ssize_t w = ::write(master_[1 - i], buf + done, static_cast<size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
    }

    int master_[2] = {-1, -1};
    int slave_[2] = {-1, -1};  // held open, so that no side hangs up between users
    int stop_[2] = {-1, -1};
    std::string ends_[2];
    std::thread relay_;
};

TEST(SerialPortSim, TheSimulatorOnOneEndOfALineAnswersTheClientOnTheOther) {
    NullModem cable;
    test::Sim sim({"--serial", cable.end(0), "--pace"});
    // With --serial alone only the line is served, and its line names the port as given.
    EXPECT_EQ(sim.addresses(), (std::vector<std::string>{cable.end(0)}));
    auto client = serialClient(cable.end(1));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->ReadDeviceVersion().value(), "1.2.0.0");
    ASSERT_TRUE(client->WriteScheme({{1, 45, 21}, {2, 50, 22}}));
    EXPECT_EQ(client->ReadScheme({1, 2}).value(),
              (std::vector<signal::Scheme>{{1, 45, 21}, {2, 50, 22}}));
}

TEST(SerialPortSim, APortThatCannotBeOpenedEndsTheSimulatorWithTheReason) {
    const std::string cmd =
        test::binPath("quorvel-sim") + " --serial /dev/quorvel-no-such-port 2>&1";
    FILE* out = ::popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    const int status = ::pclose(out);
    EXPECT_EQ(text, "quorvel-sim: open /dev/quorvel-no-such-port: No such file or directory\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Frames sent by one read, with and without many-item reads.
template <class Read>
std::uint64_t framesOf(kv4590::UdpClient& client, Read read) {
    const auto before = client.FramesSent();
    read();
    return client.FramesSent() - before;
}

TEST(ManyItemReads, AskManyItemsAFrameOnlyWhileInForce) {
    test::SimController sim;
    auto& client = *sim.client;
    const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Plan> plans;
    EXPECT_EQ(framesOf(client, [&] { plans = client.ReadPlan(all).value(); }), 16u);
    std::vector<Plan> many;
    {
        signal::ManyItemReads scope;
        EXPECT_EQ(framesOf(client, [&] { many = client.ReadPlan(all).value(); }), 1u);
        // Daily plans: 24 items of up to 96 bytes, a few to a frame.
        auto daily = framesOf(client, [&] { ASSERT_TRUE(client.ReadDailyPlan(all)); });
        EXPECT_GT(daily, 1u);
        EXPECT_LT(daily, 24u);
    }
    EXPECT_EQ(sorted(many), sorted(plans));
    // The screens' reads keep one item a frame.
    EXPECT_EQ(framesOf(client, [&] { ASSERT_TRUE(client.ReadPlan(all)); }), 16u);
}

TEST(ManyItemReads, AControllerThatRefusesThemIsAskedOneItemAFrameFromThenOn) {
    test::SimController sim({"--max-items", "1"});
    auto& client = *sim.client;
    const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Plan> plans;
    EXPECT_EQ(framesOf(client, [&] { plans = client.ReadPlan(all).value(); }), 16u);
    signal::ManyItemReads scope;
    std::vector<Plan> again;
    // The refused query, then the same items one a frame.
    EXPECT_EQ(framesOf(client, [&] { again = client.ReadPlan(all).value(); }), 17u);
    EXPECT_EQ(sorted(again), sorted(plans));
    // Remembered for the controller's link, also by a client made anew for it.
    auto other = test::clientOf(sim.sim.address());
    EXPECT_EQ(framesOf(*other, [&] { ASSERT_TRUE(other->ReadScheme(all)); }), 16u);
}

TEST(ManyItemReads, AReplyThatLacksAnItemAskedFallsBackToo) {
    // A controller that answers a many-item query with its first item only.
    test::Objects store;
    for (int no = 1; no <= 8; ++no) {
        store.put("202.2.2." + std::to_string(no), {0x00, static_cast<std::uint8_t>(no)});
        store.put("202.2.3." + std::to_string(no), {0x00, 0x05});
    }
    auto answer = store.answer();
    test::Peer peer([&](const framex::FrameModel& request) {
        auto first = request;
        if (first.Data.size() > 1) first.Data.resize(1);
        return answer(first);
    });
    auto client = test::clientOf(peer.address());
    const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    signal::ManyItemReads scope;
    auto schemes = client->ReadScheme(all);
    ASSERT_TRUE(schemes) << schemes.error().text;
    EXPECT_EQ(schemes->size(), 8u);
    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 17u);
    EXPECT_EQ(sent[0].Data.size(), 16u);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].Data.size(), 1u);
}

TEST(ManyItemReads, ASnapshotComesOutTheSameWithFewerFramesAndWithTheFallBack) {
    test::SimController plain;
    auto one = snapshot::take(*plain.client);
    ASSERT_TRUE(one) << one.error().text;
    // A controller that takes no query of more than 14 items: the grouped reads of the tables
    // still pass, every longer many-item query is refused.
    test::SimController small({"--max-items", "14"});
    auto two = snapshot::take(*small.client);
    ASSERT_TRUE(two) << two.error().text;
    EXPECT_EQ(*one, *two);
}

// A whole configuration read asks its single objects ahead, a few frames for all of them.
TEST(ReadingAhead, ASnapshotAsksItsSingleObjectsInAFewFramesAndComesOutTheSame) {
    test::SimController ahead;
    test::SimController alone;
    kv4590::askOneItemAFrame(*alone.client);
    const auto framesAlone = alone.client->FramesSent();
    auto expected = snapshot::take(*alone.client);
    ASSERT_TRUE(expected) << expected.error().text;
    const auto oneEach = alone.client->FramesSent() - framesAlone;
    auto read = snapshot::take(*ahead.client);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, *expected);
    // Asked alone, the 27 single objects and 4 detectors are a frame each; ahead, they come in
    // three frames, and the tables a few items a frame as before.
    EXPECT_LE(ahead.client->FramesSent(), 18u);
    EXPECT_GT(oneEach, 100u);
}

// A controller that refuses a query naming one of them: the read-ahead counts as a refused
// many-item query, and the snapshot is what asking one item a frame gives.
TEST(ReadingAhead, ARefusedReadAheadGivesWhatOneItemAFrameGives) {
    for (const char* refused : {"1.3.0.0", "5.2.0.2", "201.4.2.1"}) {
        SCOPED_TRACE(refused);
        test::SimController ahead({"--refuse", refused});
        test::SimController alone({"--refuse", refused});
        kv4590::askOneItemAFrame(*alone.client);
        auto read = snapshot::take(*ahead.client);
        auto expected = snapshot::take(*alone.client);
        ASSERT_EQ(read.has_value(), expected.has_value());
        if (read)
            EXPECT_EQ(*read, *expected);
        else
            EXPECT_EQ(read.error().text, expected.error().text);
        EXPECT_TRUE(kv4590::asksOneItemAFrame(*ahead.client));
    }
}

// What was read ahead is never the answer after a set on the link, nor in a later scope.
TEST(ReadingAhead, AReadAfterASetOrInALaterScopeAsksTheControllerAgain) {
    test::SimController sim;
    auto& client = *sim.client;
    {
        signal::ManyItemReads scope(signal::ManyItemReads::kWholeConfiguration);
        ASSERT_TRUE(client.ReadProduct());  // reads the time zone ahead too
        ASSERT_TRUE(client.WriteTimeZone(3600));
        EXPECT_EQ(client.ReadTimeZone().value(), 3600);
    }
    ASSERT_TRUE(client.WriteTimeZone(-7200));
    auto again = snapshot::take(client);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_EQ(again->TimeZone, -7200);
}

}  // namespace
}  // namespace quorvel
