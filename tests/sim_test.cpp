// quorvel-sim as a peer: its endpoint lines, its answers to queries, sets and heartbeats over a
// real UDP socket and a real pseudo-terminal, its fault options and its running behaviour.
// Frames are built and read here with the codec only, never with the client's converters.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
using quorvel::bytex::Bytes;
using quorvel::framex::FrameData;
using quorvel::framex::FrameModel;
using quorvel::kv4590::escape;
namespace framex = quorvel::framex;

// A Tuesday in working hours: daily plan 1 runs plan 1 in local fixed cycle.
const std::vector<std::string> kWorkingHours = {"--udp", "127.0.0.1:0", "--clock",
                                                "2024-03-05 10:00:00"};

// Works on copies, so the shared kWorkingHours stays as it is, and the added options stand behind
// the base ones.
std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The value is left out for queries, which ask by address alone, and given for sets.
FrameData item(int type, int obj, int prop, int element, Bytes value = {}) {
    FrameData d;
    d.DataType = static_cast<std::uint8_t>(type);
    d.ObjID = static_cast<std::uint8_t>(obj);
    d.PropertyID = static_cast<std::uint8_t>(prop);
    d.ItemID = static_cast<std::uint8_t>(element);
    d.ItemValue = std::move(value);
    return d;
}

// A stuffed request frame as a host sends it.
Bytes request(std::uint8_t type, std::vector<FrameData> items, std::uint8_t tsc = 1,
              std::uint8_t index = 1) {
    FrameModel f;
    f.HostID = 1;
    // The controller number goes in the last of the four bytes. Most callers keep the defaults of
    // 1; the test of echoed ids passes other numbers to tell an echo from a constant.
    f.TscID = {0, 0, 0, tsc};
    f.IntersectionID = 1;
    f.FrameIndex = index;
    f.FrameType = type;
    f.Data = std::move(items);
    // Escaping is applied to the complete frame, so callers get bytes that can go straight onto
    // the wire.
    return escape(f.ToByte(), true);
}

// A complete frame, with its start and end bytes in place, so tests send it as it stands and not
// through request() or escape().
const Bytes kHeartbeat = {0x7E, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x00, 0x70, 0xAF, 0x86, 0x7D};

// Takes wire bytes: the escapes have to be removed before the fields can be read. The result is
// empty when the codec makes no frame of them, so callers check it first.
std::optional<FrameModel> decode(const Bytes& wire) {
    return framex::Frames2Struct(escape(wire, false));
}

// Sending and receiving are separate steps here, so that a test can send two requests before
// reading, listen for silence or look at the raw bytes. ask(), query() and set() join the two for
// the plain case of one request and one reply.
class Udp {
  public:
    // The peer is fixed by connect, so later calls need no address and datagrams from elsewhere
    // are not delivered. The port is whatever follows the last colon.
    explicit Udp(const std::string& hostPort) {
        auto colon = hostPort.rfind(':');
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(colon + 1))));
        ::inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &a.sin_addr);
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Udp() { ::close(fd_); }
    // ASSERT_EQ returns from this function alone: a short send marks the test as failed, but the
    // test body carries on.
    void send(const Bytes& b) { ASSERT_EQ(::send(fd_, b.data(), b.size(), 0), ssize_t(b.size())); }
    // Silence is a result here, not a failure: an empty optional says that nothing came within the
    // wait, and the tests of dropped or late replies build on that.
    std::optional<Bytes> receive(std::chrono::milliseconds wait = 2000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        // Large enough for any UDP datagram, so the sizes that tests check are the real ones and
        // not those of a cut read.
        Bytes buf(65536);
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0) return std::nullopt;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
    // Takes the next datagram as the answer without matching its index. A reply still queued from
    // an earlier send would be taken for this one, so read those first.
    std::optional<FrameModel> ask(std::uint8_t type, std::vector<FrameData> items) {
        send(request(type, std::move(items)));
        auto r = receive();
        if (!r) return std::nullopt;
        return decode(*r);
    }
    std::optional<FrameModel> query(std::vector<FrameData> items) {
        return ask(framex::kQuery, std::move(items));
    }
    std::optional<FrameModel> set(std::vector<FrameData> items) {
        return ask(framex::kSet, std::move(items));
    }

  private:
    int fd_ = -1;
};

Bytes valueOf(Udp& udp, int type, int obj, int prop, int element) {
    auto r = udp.query({item(type, obj, prop, element)});
    // Silence, a refusal and a reply without items all come back as an empty value. Tests
    // therefore compare with known bytes or check the size, and use query() where the cause
    // matters.
    if (!r || r->FrameType != framex::kQueryReply || r->Data.empty()) return {};
    return r->Data[0].ItemValue;
}

// The running record of 203.1: lamp states of phases 1-4, stage status, elapsed, remaining,
// run mode, plan, stage.
struct Record {
    // Lamp states are kept as the raw bytes sent, index 0 for phase 1.
    int phase[4]{};
    int status = 0, runTime = 0, remaining = 0, mode = 0, plan = 0, stage = 0;
};

Record running(Udp& udp) {
    Bytes v = valueOf(udp, 203, 1, 0, 0);
    Record r;
    // ASSERT cannot be used in a function that returns a value. A record of another length is
    // reported here and the zeroed Record goes back, so the bytes below are not read out of range.
    EXPECT_EQ(v.size(), 12u);
    if (v.size() != 12) return r;
    for (int i = 0; i < 4; ++i) r.phase[i] = v[static_cast<std::size_t>(i)];
    r.status = v[4];
    // Both times are two bytes, high byte first: {0x00, 0x1E} is 30 s.
    r.runTime = v[5] << 8 | v[6];
    r.remaining = v[7] << 8 | v[8];
    r.mode = v[9];
    r.plan = v[10];
    r.stage = v[11];
    return r;
}

// Plan `n` running the given (stage, seconds) steps, step 1 at the end of both values.
void writePlan(Udp& udp, int n, std::vector<std::pair<int, int>> steps) {
    // Unused steps stay zero. The fields have room for 16 steps; with more, the index 16 - k would
    // wrap round.
    Bytes stages(16, 0), times(32, 0);
    for (std::size_t k = 1; k <= steps.size(); ++k) {
        // For steps {1, 10}, {3, 10}, stages[15] becomes 1 and stages[14] becomes 3, while the
        // first time goes to bytes 30 and 31 as 0, 10.
        stages[16 - k] = static_cast<std::uint8_t>(steps[k - 1].first);
        times[32 - 2 * k] = static_cast<std::uint8_t>(steps[k - 1].second >> 8);
        times[33 - 2 * k] = static_cast<std::uint8_t>(steps[k - 1].second);
    }
    // Stages and times go in one frame, so the controller does not run the new stages with the old
    // times in between.
    auto r = udp.set({item(9, 2, 6, n, stages), item(9, 2, 7, n, times)});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->FrameType, framex::kSetReply);
}

void command(Udp& udp, int prop, int element, Bytes value,
             std::uint8_t expect = framex::kSetReply) {
    // The commands used below are attribute 2 for a stage with its seconds, 3 for a plan and 4 for
    // the run mode. Stage and plan are written first, and the mode command then brings them into
    // force.
    auto r = udp.set({item(17, 1, prop, element, std::move(value))});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, expect);
}

// ---------------------------------------------------------------------------------------------

TEST(SimEndpoints, PrintsTheBoundPortAndAnswersThere) {
    quorvel::test::Sim sim({"--udp", "127.0.0.1:0"});
    // The port pattern starts with 1 to 9, so printing back the requested port 0 does not pass.
    EXPECT_TRUE(std::regex_match(sim.address(), std::regex(R"(127\.0\.0\.1:[1-9][0-9]*)")))
        << sim.address();
    Udp udp(sim.address());
    EXPECT_EQ(valueOf(udp, 1, 2, 0, 0), (Bytes{0x01, 0x02, 0x00, 0x00}));
}

TEST(SimEndpoints, CountServesSeparateControllersOnConsecutivePorts) {
    quorvel::test::Sim sim({"--udp", "127.0.0.1:0", "--count", "3"}, 3);
    ASSERT_EQ(sim.addresses().size(), 3u);
    auto port = [](const std::string& a) { return std::stoi(a.substr(a.rfind(':') + 1)); };
    // Clients can work out the other endpoints from the first one, so the ports must follow on
    // without a gap and in the order printed.
    EXPECT_EQ(port(sim.address(1)), port(sim.address(0)) + 1);
    EXPECT_EQ(port(sim.address(2)), port(sim.address(0)) + 2);

    // Each has a store of its own: a set on the second changes nothing on the others.
    Udp a(sim.address(0)), b(sim.address(1)), c(sim.address(2));
    // Taken before the set and required not to be empty; otherwise the comparisons below could
    // pass with two empty answers.
    const Bytes before = valueOf(a, 2, 6, 0, 0);
    ASSERT_FALSE(before.empty());
    auto r = b.set({item(2, 6, 0, 0, {0x2A})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, framex::kSetReply);
    // The new value must show on b first; without that, unchanged neighbours would prove nothing.
    EXPECT_EQ(valueOf(b, 2, 6, 0, 0), Bytes{0x2A});
    EXPECT_EQ(valueOf(a, 2, 6, 0, 0), before);
    EXPECT_EQ(valueOf(c, 2, 6, 0, 0), before);
}

TEST(SimEndpoints, AThousandControllers) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    // Each controller has a port of its own and so needs an open socket. The hard limit counts,
    // because a process can raise its soft limit up to that. If getrlimit fails, the zeroed struct
    // leads to a skip.
    if (r.rlim_max != RLIM_INFINITY && r.rlim_max < 1100) GTEST_SKIP() << "file limit too low";
    quorvel::test::Sim sim({"--udp", "127.0.0.1:0", "--count", "1000"}, 1000);
    // The first, a middle and the last controller stand for the thousand, which keeps the test
    // short.
    for (std::size_t i : {std::size_t{0}, std::size_t{499}, std::size_t{999}}) {
        Udp udp(sim.address(i));
        EXPECT_EQ(valueOf(udp, 1, 2, 0, 0), (Bytes{0x01, 0x02, 0x00, 0x00})) << i;
    }
}

TEST(SimEndpoints, HelpListsEveryOption) {
    // Standard error is joined in, so the test does not depend on which stream the help is written
    // to.
    std::string cmd = quorvel::test::binPath("quorvel-sim") + " --help 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    // pclose gives the exit status, and asking for help has to count as success.
    EXPECT_EQ(::pclose(p), 0);
    for (const char* o :
         {"--udp", "--count", "--pty", "--clock", "--delay", "--late", "--drop", "--corrupt-crc",
          "--preamble", "--error-replies", "--short", "--refuse", "--pace", "-v"})
        EXPECT_NE(text.find(o), std::string::npos) << o;
}

TEST(SimEndpoints, BadOptionIsAUsageError) {
    std::string cmd = quorvel::test::binPath("quorvel-sim") + " --refuse 1.2.3 2>/dev/null";
    int status = std::system(cmd.c_str());
    // system() returns a wait status, from which the exit code must be taken out before it is
    // compared with 2.
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// ---------------------------------------------------------------------------------------------

class SimObjects : public ::testing::Test {
  protected:
    // A new simulator for each test, so values set in one do not reach the next. It must be
    // declared before udp, whose initializer asks it for the address, because members are built in
    // order of declaration.
    quorvel::test::Sim sim{kWorkingHours};
    Udp udp{sim.address()};
};

TEST_F(SimObjects, QueryReplyCarriesTheRequestIdsAndFixedFields) {
    // 7 and 9 differ from the defaults of request(), so a reply with fixed ids would be found out.
    udp.send(request(framex::kQuery, {item(1, 2, 0, 0)}, /*tsc=*/7, /*index=*/9));
    auto wire = udp.receive();
    ASSERT_TRUE(wire);
    auto r = decode(*wire);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, framex::kQueryReply);
    EXPECT_EQ(r->Version, (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(r->HostID, 1);
    EXPECT_EQ(r->TscID, (std::array<std::uint8_t, 4>{0, 0, 0, 7}));
    EXPECT_EQ(r->IntersectionID, 1);
    EXPECT_EQ(r->FrameIndex, 9);
    ASSERT_EQ(r->Data.size(), 1u);
    EXPECT_EQ(r->Data[0].ItemValue, (Bytes{0x01, 0x02, 0x00, 0x00}));
}

TEST_F(SimObjects, ElementZeroAnswersOneItemPerElementWithItsOwnAddress) {
    auto r = udp.query({item(3, 2, 2, 0)});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->FrameType, framex::kQueryReply);
    ASSERT_GE(r->Data.size(), 4u);
    for (std::size_t i = 0; i < r->Data.size(); ++i) {
        EXPECT_EQ(r->Data[i].DataType, 3);
        EXPECT_EQ(r->Data[i].PropertyID, 2);
        // Order matters here, unlike in the seed test: elements must come as 1, 2, 3 and so on
        // without a gap.
        EXPECT_EQ(r->Data[i].ItemID, i + 1);
        EXPECT_EQ(r->Data[i].ItemValue.size(), 1u);
    }
    // Attribute 0 too: the three addresses of 2.2.
    auto ip = udp.query({item(2, 2, 0, 0)});
    ASSERT_TRUE(ip);
    ASSERT_EQ(ip->Data.size(), 3u);
    EXPECT_EQ(ip->Data[0].PropertyID, 1);
    EXPECT_EQ(ip->Data[2].PropertyID, 3);
}

TEST_F(SimObjects, RunStateAnswersModePlanAndStage) {
    auto r = udp.query({item(13, 2, 2, 1)});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Data.size(), 3u);
    // One query for attribute 2 brings three items, which must be in the order mode, plan, stage.
    EXPECT_EQ(r->Data[0].PropertyID, 2);
    EXPECT_EQ(r->Data[0].ItemValue, Bytes{33});
    EXPECT_EQ(r->Data[1].PropertyID, 3);
    EXPECT_EQ(r->Data[1].ItemValue, Bytes{1});
    EXPECT_EQ(r->Data[2].PropertyID, 4);
    EXPECT_EQ(r->Data[2].ItemValue, Bytes{1});
}

TEST_F(SimObjects, UnknownObjectsAndBadSetsAreRefused) {
    struct Case {
        const char* what;
        std::uint8_t type;
        std::vector<FrameData> items;
        std::uint8_t expect;
    };
    // The replies come in pairs: 0x20 answers a query and 0x21 refuses it, 0x40 and 0x41 do the
    // same for sets. In the first row a known object shares the frame with an unknown one, and the
    // whole frame is refused. The clock row is year 7 * 256 + 232 = 2024 with month 13. An empty
    // frame is no error.
    const std::vector<Case> cases = {
        {"unknown query", framex::kQuery, {item(1, 2, 0, 0), item(99, 1, 0, 0)}, 0x21},
        {"unknown element", framex::kQuery, {item(3, 2, 2, 200)}, 0x21},
        {"unknown set", framex::kSet, {item(99, 1, 1, 1, {1})}, 0x41},
        {"value of another length", framex::kSet, {item(2, 6, 0, 0, {1, 2})}, 0x41},
        {"run mode no controller knows", framex::kSet, {item(17, 1, 4, 1, {99})}, 0x41},
        {"plan that does not exist", framex::kSet, {item(17, 1, 3, 0, {200})}, 0x41},
        {"stage that does not exist", framex::kSet, {item(17, 1, 2, 0, {200, 0, 5})}, 0x41},
        {"clock with month 13", framex::kSet, {item(13, 1, 11, 0, {7, 232, 13, 1, 0, 0, 0})}, 0x41},
        {"empty set", framex::kSet, {}, 0x40},
        {"empty query", framex::kQuery, {}, 0x20},
    };
    for (const auto& c : cases) {
        auto r = udp.ask(c.type, c.items);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->FrameType, c.expect) << c.what;
    }
    // A refused set frame stores none of its items.
    auto r = udp.set({item(2, 6, 0, 0, {9}), item(99, 1, 1, 1, {1})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, 0x41);
    // Reads the object again, since the refusal by itself does not show whether the first item was
    // stored.
    EXPECT_NE(valueOf(udp, 2, 6, 0, 0), Bytes{9});
}

TEST_F(SimObjects, SetEchoesItemsWithoutValuesAndIsReadBack) {
    Bytes text(128, 0);
    // Text is stored from the end, so these two bytes read "AB".
    text[126] = 'B';
    text[127] = 'A';
    // The second value is a negative number in two's complement: 0xFFFFB9B0 is -18000, a zone five
    // hours behind. It has to survive the store with its sign bytes.
    auto r = udp.set({item(2, 1, 0, 0, text), item(2, 4, 0, 0, {0xFF, 0xFF, 0xB9, 0xB0})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, framex::kSetReply);
    ASSERT_EQ(r->Data.size(), 2u);
    EXPECT_EQ(r->Data[0].DataType, 2);
    EXPECT_EQ(r->Data[0].ObjID, 1);
    // The echo names what was set but carries no value, so the stored bytes have to be read back
    // with queries.
    EXPECT_TRUE(r->Data[0].ItemValue.empty());
    EXPECT_EQ(r->Data[1].ObjID, 4);
    EXPECT_EQ(valueOf(udp, 2, 1, 0, 0), text);
    EXPECT_EQ(valueOf(udp, 2, 4, 0, 0), (Bytes{0xFF, 0xFF, 0xB9, 0xB0}));
}

TEST_F(SimObjects, ClockRunsFromTheGivenTimeAndTakesAWrittenOne) {
    Bytes clock = valueOf(udp, 13, 1, 11, 0);
    ASSERT_EQ(clock.size(), 7u);
    EXPECT_EQ(clock[0] << 8 | clock[1], 2024);
    EXPECT_EQ(clock[2], 3);
    EXPECT_EQ(clock[3], 5);
    EXPECT_EQ(clock[4], 10);
    // The minute is still 0 because this runs well within a minute of the start at 10:00:00; the
    // seconds are left unchecked.
    EXPECT_EQ(clock[5], 0);
    auto r = udp.set({item(13, 1, 11, 0, {0x07, 0xE8, 0x03, 0x05, 0x08, 0x09, 0x0A})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, framex::kSetReply);
    clock = valueOf(udp, 13, 1, 11, 0);
    ASSERT_EQ(clock.size(), 7u);
    EXPECT_EQ(Bytes(clock.begin(), clock.begin() + 5), (Bytes{0x07, 0xE8, 0x03, 0x05, 0x08}));
    EXPECT_EQ(clock[5], 9);
    // The clock was set to 08:09:10 and keeps running, so one second may have passed before it is
    // read.
    EXPECT_LE(clock[6], 11);
}

TEST_F(SimObjects, HeartbeatIsAnsweredWithASixteenByteFrame) {
    udp.send(kHeartbeat);
    auto r = udp.receive();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 16u);
    // The same place holds 0x70 in the heartbeat that was sent.
    EXPECT_EQ((*r)[12], 0x70);
    EXPECT_TRUE(framex::FrameCheck(*r));
}

TEST_F(SimObjects, AFrameFailingItsCrcIsNotAnswered) {
    Bytes bad = request(framex::kQuery, {item(1, 2, 0, 0)});
    // The last byte is the end byte, and the one before it belongs to the check value. Changing a
    // single bit there leaves the frame's outline whole, so the simulator has to reject it on the
    // check alone.
    bad[bad.size() - 2] ^= 0x01;
    udp.send(bad);
    // Spends the full 300 ms, as silence can be told only by waiting.
    EXPECT_FALSE(udp.receive(300ms));
    // Still answering afterwards.
    EXPECT_FALSE(valueOf(udp, 1, 2, 0, 0).empty());
}

TEST_F(SimObjects, RepliesFitOneReadOfTheClient) {
    // The multi-element reads the client makes come whole, within one 1024-byte read.
    const std::vector<std::vector<FrameData>> reads = {
        {item(3, 2, 2, 0)},
        {item(3, 4, 0, 0)},
        {item(4, 2, 2, 0)},
        {item(4, 3, 2, 0), item(4, 3, 3, 0)},
        {item(6, 2, 3, 0)},
        {item(6, 2, 4, 0)},
        {item(6, 3, 0, 0)},
        {item(6, 4, 3, 0), item(6, 4, 4, 0), item(6, 4, 3, 0), item(6, 4, 4, 0), item(6, 4, 2, 0)},
        {item(7, 1, 2, 0)},
        {item(7, 2, 2, 0)},
        {item(8, 2, 0, 0)},
        {item(8, 5, 0, 0)},
    };
    for (const auto& items : reads) {
        udp.send(request(framex::kQuery, items));
        auto wire = udp.receive();
        ASSERT_TRUE(wire);
        EXPECT_LE(wire->size(), 1024u);
        auto r = decode(*wire);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->FrameType, framex::kQueryReply);
        // Element 0 must give at least four items for each item asked, so a pair of queries in one
        // frame needs eight. A reply cut to fit the read would fall short.
        EXPECT_GE(r->Data.size(), 4u * items.size())
            << int(items[0].DataType) << "." << int(items[0].ObjID);
    }
    // More than fits: the reply still comes, as a whole frame cut at an item.
    std::vector<FrameData> many;
    for (int i = 0; i < 4; ++i)
        for (auto d : {item(7, 2, 2, 0), item(6, 2, 3, 0), item(6, 2, 4, 0)}) many.push_back(d);
    // Twelve items with four elements each would be 48 in the reply, and with values of some 64
    // bytes that is about 3000 bytes, far beyond 1024. More than 8 but fewer than 48 must come, in
    // a frame that still decodes.
    udp.send(request(framex::kQuery, many));
    auto wire = udp.receive();
    ASSERT_TRUE(wire);
    EXPECT_LE(wire->size(), 1024u);
    auto big = decode(*wire);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->FrameType, framex::kQueryReply);
    EXPECT_GT(big->Data.size(), 8u);
    EXPECT_LT(big->Data.size(), 48u);
}

// ---------------------------------------------------------------------------------------------

TEST(SimFaults, DelayAndLate) {
    {
        quorvel::test::Sim sim(with(kWorkingHours, {"--delay", "300"}));
        Udp udp(sim.address());
        // Taken before the send, so the measured span covers the whole delay and the 300 ms are a
        // true lower bound.
        auto t0 = std::chrono::steady_clock::now();
        udp.send(request(framex::kQuery, {item(1, 2, 0, 0)}));
        // Half the delay passes in silence first. The second receive then picks up the same reply,
        // as nothing was read here.
        EXPECT_FALSE(udp.receive(150ms));
        EXPECT_TRUE(udp.receive(2000ms));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    }
    {
        // Late heartbeats only: a query is answered at once meanwhile, then the heartbeat.
        quorvel::test::Sim sim(with(kWorkingHours, {"--late", "400"}));
        Udp udp(sim.address());
        udp.send(kHeartbeat);
        udp.send(request(framex::kQuery, {item(1, 2, 0, 0)}));
        // The heartbeat was sent first but is held for 400 ms, so what comes within 300 ms must be
        // the query's reply. Its size tells them apart: a heartbeat answer has exactly 16 bytes.
        auto first = udp.receive(300ms);
        ASSERT_TRUE(first);
        EXPECT_GT(first->size(), 16u);
        auto second = udp.receive(2000ms);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->size(), 16u);
    }
}

TEST(SimFaults, DropEveryNthReply) {
    quorvel::test::Sim sim(with(kWorkingHours, {"--drop", "2"}));
    Udp udp(sim.address());
    std::vector<bool> answered;
    for (int i = 0; i < 4; ++i) {
        udp.send(request(framex::kQuery, {item(1, 2, 0, 0)}));
        // A dropped reply costs the full wait. It must be over before the next request goes out,
        // or a slow reply could be booked to the wrong round.
        answered.push_back(udp.receive(300ms).has_value());
    }
    // Counting starts at 1 with the first reply, so with 2 the second and fourth are lost.
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, false}));

    // With 1 every reply is dropped, those to heartbeats included; one wait covers both requests.
    quorvel::test::Sim silent(with(kWorkingHours, {"--drop", "1"}));
    Udp none(silent.address());
    none.send(kHeartbeat);
    none.send(request(framex::kQuery, {item(1, 2, 0, 0)}));
    EXPECT_FALSE(none.receive(300ms));
}

TEST(SimFaults, ReplyShapes) {
    struct Case {
        const char* option;
        // Gets the bytes as they came off the wire, because several of these faults lie outside
        // what a decoded frame can show.
        std::function<void(const Bytes&)> check;
    };
    const std::vector<Case> cases = {
        {"--corrupt-crc",
         [](const Bytes& w) {
             // The frame still begins properly, so just the failing check marks it as damaged.
             EXPECT_EQ(w.front(), 0x7E);
             EXPECT_FALSE(framex::FrameCheck(escape(w, false)));
         }},
        {"--preamble",
         [](const Bytes& w) {
             // An ASSERT in a lambda leaves the lambda alone, which is enough here to keep the
             // index reads below within range.
             ASSERT_GE(w.size(), 3u);
             EXPECT_EQ(w[0], 0x55);
             EXPECT_EQ(w[1], 0x55);
             // Behind the two extra bytes stands a complete, correct reply.
             EXPECT_TRUE(decode(Bytes(w.begin() + 2, w.end())));
         }},
        {"--short", [](const Bytes& w) { EXPECT_EQ(w.size(), 12u); }},
        {"--error-replies",
         [](const Bytes& w) {
             auto r = decode(w);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->FrameType, 0x21);
         }},
    };
    for (const auto& c : cases) {
        // Adds the option to each failure message, since the checks themselves do not name it.
        SCOPED_TRACE(c.option);
        quorvel::test::Sim sim(with(kWorkingHours, {c.option}));
        Udp udp(sim.address());
        udp.send(request(framex::kQuery, {item(1, 2, 0, 0)}));
        auto w = udp.receive();
        ASSERT_TRUE(w);
        c.check(*w);
    }
}

TEST(SimFaults, ErrorRepliesRefuseSetsButAnswerHeartbeats) {
    quorvel::test::Sim sim(with(kWorkingHours, {"--error-replies"}));
    Udp udp(sim.address());
    auto r = udp.set({item(2, 6, 0, 0, {5})});
    ASSERT_TRUE(r);
    // The set is one the controller takes without the option, so the refusal comes from the
    // option.
    EXPECT_EQ(r->FrameType, 0x41);
    udp.send(kHeartbeat);
    auto hb = udp.receive();
    ASSERT_TRUE(hb);
    // Heartbeats stay answered, which makes the controller look connected while its requests fail.
    EXPECT_EQ((*hb)[12], 0x70);
}

TEST(SimFaults, RefuseFailsAChosenObject) {
    quorvel::test::Sim sim(with(kWorkingHours, {"--refuse", "9.2.7.0", "--refuse", "2.6.0.0"}));
    Udp udp(sim.address());
    struct Case {
        std::uint8_t type;
        FrameData item;
        std::uint8_t expect;
    };
    // Element 0 in the option covers all elements of that attribute, hence the refusals for
    // elements 1, 2 and 3 of 9.2.7, while 9.2.6 next to it still answers. The values in the two
    // sets have the full 32 and 16 bytes, so a wrong length cannot be the cause of a refusal. The
    // second --refuse adds to the first and does not replace it.
    const std::vector<Case> cases = {
        {framex::kQuery, item(9, 2, 6, 1), 0x20},
        {framex::kQuery, item(9, 2, 7, 1), 0x21},
        {framex::kQuery, item(9, 2, 7, 3), 0x21},
        {framex::kSet, item(9, 2, 7, 2, Bytes(32, 0)), 0x41},
        {framex::kSet, item(9, 2, 6, 2, Bytes(16, 0)), 0x40},
        {framex::kQuery, item(2, 6, 0, 0), 0x21},
        {framex::kQuery, item(2, 5, 0, 0), 0x20},
    };
    for (const auto& c : cases) {
        auto r = udp.ask(c.type, {c.item});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->FrameType, c.expect) << int(c.item.DataType) << "." << int(c.item.ObjID) << "."
                                          << int(c.item.PropertyID) << "." << int(c.item.ItemID);
    }
}

// ---------------------------------------------------------------------------------------------

class Pty {
  public:
    explicit Pty(const std::string& path) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling one. With O_NONBLOCK a
        // read that finds nothing returns at once and leaves the waiting to poll.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Raw mode is needed because a terminal otherwise echoes input and acts on or changes some
        // byte values, which would spoil binary frames.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    ~Pty() { ::close(fd_); }
    // The constructor cannot report a failed open, so tests ask here before they write.
    bool ok() const { return fd_ >= 0; }
    void write(const Bytes& b) { ASSERT_EQ(::write(fd_, b.data(), b.size()), ssize_t(b.size())); }
    // What arrives within `wait`.
    Bytes read(std::chrono::milliseconds wait) {
        Bytes out;
        auto until = std::chrono::steady_clock::now() + wait;
        // Collects until the time is up and does not stop at a pause, because a serial reply can
        // arrive in several parts. A call therefore lasts the whole wait even if the reply comes
        // at once.
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            std::uint8_t buf[1024];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // A read that returns nothing or fails is passed over, and the loop goes on until the
            // deadline.
            if (n > 0) out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

  private:
    int fd_ = -1;
};

TEST(SimSerial, PtyRoundTripWithAFrameInPieces) {
    quorvel::test::Sim sim({"--pty", "--clock", "2024-03-05 10:00:00"});
    // rfind with position 0 looks at the very start, so this tests for the prefix.
    ASSERT_EQ(sim.address().rfind("/dev/pts/", 0), 0u) << sim.address();
    Pty pty(sim.address());
    ASSERT_TRUE(pty.ok());
    Bytes q = request(framex::kQuery, {item(1, 2, 0, 0)});
    // Noise, then the frame in two pieces.
    pty.write({0x00, 0x13});
    pty.write(Bytes(q.begin(), q.begin() + 7));
    // The pause lets the simulator read the first seven bytes by themselves; without it both
    // pieces could arrive as one.
    std::this_thread::sleep_for(30ms);
    pty.write(Bytes(q.begin() + 7, q.end()));
    auto reply = decode(pty.read(200ms));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->FrameType, framex::kQueryReply);
    ASSERT_EQ(reply->Data.size(), 1u);
    EXPECT_EQ(reply->Data[0].ItemValue, (Bytes{0x01, 0x02, 0x00, 0x00}));

    pty.write(kHeartbeat);
    // The answer is exactly 16 bytes, so nothing of the earlier exchange is left on the line.
    EXPECT_EQ(pty.read(200ms).size(), 16u);
}

TEST(SimSerial, PaceKeepsALongReplyArriving) {
    quorvel::test::Sim sim({"--pty", "--pace", "--clock", "2024-03-05 10:00:00"});
    Pty pty(sim.address());
    ASSERT_TRUE(pty.ok());
    // 4 x 70 bytes of early-end seconds and the frame around them: about 300 bytes, 300 ms.
    pty.write(request(framex::kQuery, {item(6, 2, 4, 0)}));
    Bytes first = pty.read(150ms);
    // At about one byte per millisecond, 150 ms bring some 150 bytes. The upper bound shows that
    // the reply does not come in one go, the lower one that it has already begun.
    EXPECT_GT(first.size(), 50u);
    EXPECT_LT(first.size(), 200u);
    Bytes rest = pty.read(600ms);
    // The frame was split by the two reads, so it has to be joined before it can be decoded.
    first.insert(first.end(), rest.begin(), rest.end());
    auto reply = decode(first);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data.size(), 4u);
}

// ---------------------------------------------------------------------------------------------

class SimRunning : public ::testing::Test {
  protected:
    // Each test starts its own controller at Tuesday 10:00:00, so the first record shows plan 1
    // near the start of stage 1. Order of declaration matters, since udp needs the address.
    quorvel::test::Sim sim{kWorkingHours};
    Udp udp{sim.address()};
};

TEST_F(SimRunning, RecordAdvancesWithTime) {
    Record a = running(udp);
    EXPECT_EQ(a.mode, 33);
    EXPECT_EQ(a.plan, 1);
    EXPECT_EQ(a.stage, 1);
    EXPECT_EQ(a.status, 32);
    // Stage 1 of plan 1 lasts 30 s. Elapsed and remaining must add up to that at any moment, which
    // holds whether or not a second has just passed.
    EXPECT_EQ(a.runTime + a.remaining, 30);
    // A little over a second, so at least one whole-second step lies between the two records.
    std::this_thread::sleep_for(1100ms);
    Record b = running(udp);
    EXPECT_EQ(b.stage, 1);
    EXPECT_GE(b.runTime, a.runTime + 1);
    EXPECT_EQ(b.runTime + b.remaining, 30);
    // Stage 1 releases phases 1 and 2; lamp groups follow their phases.
    EXPECT_EQ(b.phase[0], 0x20);
    EXPECT_EQ(b.phase[1], 0x20);
    EXPECT_EQ(b.phase[2], 0x10);
    // Lamp group 1 belongs to phase 1, which has green, and lamp group 3 to phase 3, which is red.
    EXPECT_EQ(valueOf(udp, 3, 3, 2, 1), Bytes{0x20});
    EXPECT_EQ(valueOf(udp, 3, 3, 2, 3), Bytes{0x10});
    // The stage status table agrees with the record.
    auto st = udp.query({item(6, 3, 0, 1), item(6, 3, 0, 2)});
    ASSERT_TRUE(st);
    // Two stages with three attributes each, stage by stage: item 0 is the status of stage 1 and
    // item 3 that of stage 2.
    ASSERT_EQ(st->Data.size(), 6u);
    EXPECT_EQ(st->Data[0].ItemValue, Bytes{32});
    EXPECT_EQ(st->Data[3].ItemValue, Bytes{16});
}

TEST_F(SimRunning, WrittenPlanRunsWithItsTransition) {
    // Stage 1 {1, 2} for 10 s, then stage 3 {3, 4}. Phase 1 loses with green flashing 3 s,
    // yellow 3 s, red 2 s; phase 2 with green flashing 5 s, red 2 s, and ends 2 s early.
    writePlan(udp, 1, {{1, 10}, {3, 10}});
    Record a = running(udp);
    EXPECT_EQ(a.stage, 1);
    // The full 10 s remain, so writing the running plan starts its cycle again at once.
    EXPECT_EQ(a.remaining, 10);
    EXPECT_EQ(a.phase[0], 0x20);
    EXPECT_EQ(a.phase[1], 0x20);
    EXPECT_EQ(a.status, 32);
    // Phase 1 needs 3 + 3 + 2 = 8 s to lose its green, so it starts flashing at second 2. Phase 2
    // needs 5 + 2 = 7 s and ends 2 s early, so it starts at second 1. At 2.2 s both must be
    // flashing, with the next phase still red.
    std::this_thread::sleep_for(2200ms);
    Record b = running(udp);
    EXPECT_EQ(b.stage, 1);
    EXPECT_EQ(b.phase[0], 0x21);
    EXPECT_EQ(b.phase[1], 0x21);
    EXPECT_EQ(b.phase[2], 0x10);
    EXPECT_EQ(b.status, 48);
}

TEST_F(SimRunning, LateStartKeepsAGainingPhaseRed) {
    // Stage 3 {3, 4} after stage 1: phase 3 starts 3 s late in stage 3, phase 4 at once. The
    // first stage of a restarted cycle follows no other, so it starts without.
    writePlan(udp, 1, {{1, 1}, {3, 10}});
    EXPECT_EQ(running(udp).stage, 1);
    // Lands just inside stage 3, well before the 3 s late start of phase 3 is over, with room for
    // a slow machine.
    std::this_thread::sleep_for(1200ms);
    Record r = running(udp);
    EXPECT_EQ(r.stage, 3);
    EXPECT_EQ(r.phase[2], 0x10);
    EXPECT_EQ(r.phase[3], 0x20);
    EXPECT_EQ(r.phase[0], 0x10);
}

TEST_F(SimRunning, ForcedStageHoldsThenHandsBack) {
    // Stage 3 for 2 s, the seconds high byte first. Mode 21 then puts the stage into force.
    command(udp, 2, 0, {3, 0x00, 0x02});
    command(udp, 4, 1, {21});
    Record held = running(udp);
    EXPECT_EQ(held.mode, 21);
    EXPECT_EQ(held.stage, 3);
    EXPECT_EQ(held.remaining, 2);
    // Phase 3 is green at once although it starts late in a normal run of stage 3: the held stage
    // follows no other, so it begins without that delay.
    EXPECT_EQ(held.phase[2], 0x20);
    EXPECT_EQ(held.phase[0], 0x10);
    auto rs = udp.query({item(13, 2, 2, 1)});
    ASSERT_TRUE(rs);
    ASSERT_EQ(rs->Data.size(), 3u);
    EXPECT_EQ(rs->Data[0].ItemValue, Bytes{21});
    EXPECT_EQ(rs->Data[2].ItemValue, Bytes{3});
    std::this_thread::sleep_for(2200ms);
    // The hold ran out: the plan goes on with the stage after the held one.
    Record after = running(udp);
    EXPECT_EQ(after.mode, 33);
    EXPECT_EQ(after.stage, 4);
}

TEST_F(SimRunning, ForcedPlanAndRunModesAndGivingBack) {
    command(udp, 3, 0, {2});
    command(udp, 4, 1, {20});
    Record p = running(udp);
    EXPECT_EQ(p.mode, 20);
    EXPECT_EQ(p.plan, 2);
    EXPECT_EQ(p.stage, 1);
    // The first stage of plan 2 takes 40 s against the 30 s of plan 1, which shows that the forced
    // plan really runs and is not just reported.
    EXPECT_EQ(p.runTime + p.remaining, 40);

    // A crossing mode runs the scheme of the same number: motor-vehicle green first.
    command(udp, 4, 1, {34});
    Record x = running(udp);
    EXPECT_EQ(x.mode, 34);
    EXPECT_EQ(x.stage, 1);
    EXPECT_EQ(x.runTime + x.remaining, 60);
    EXPECT_EQ(x.phase[0], 0x20);
    EXPECT_EQ(x.phase[1], 0x10);

    struct Case {
        int mode;
        int phase1, phase2, lampGroup1;
    };
    // Lamp group 1 must show what phase 1 shows in each row. Modes 52 and 53 mirror each other,
    // with phase 1 released in the first and phase 2 in the second. The modes follow on directly,
    // without giving control back in between.
    for (const Case c :
         {Case{49, 0x31, 0x31, 0x31}, Case{50, 0x10, 0x10, 0x10}, Case{51, 0x01, 0x01, 0x01},
          Case{52, 0x20, 0x10, 0x20}, Case{53, 0x10, 0x20, 0x10}}) {
        command(udp, 4, 1, {static_cast<std::uint8_t>(c.mode)});
        Record r = running(udp);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.phase[0], c.phase1) << c.mode;
        EXPECT_EQ(r.phase[1], c.phase2) << c.mode;
        EXPECT_EQ(valueOf(udp, 3, 3, 2, 1), Bytes{static_cast<std::uint8_t>(c.lampGroup1)})
            << c.mode;
    }
    command(udp, 4, 1, {32});
    Record back = running(udp);
    // 32 is a command and not a state: the record goes back to the mode that the daily plan asks
    // for.
    EXPECT_EQ(back.mode, 33);
    EXPECT_EQ(back.plan, 1);
    EXPECT_EQ(back.stage, 1);
}

TEST_F(SimRunning, WrittenLampStateHoldsUntilControlIsGivenBack) {
    auto r = udp.set({item(3, 3, 2, 1, {0x31})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->FrameType, framex::kSetReply);
    // Phase 1 has green at this time and would show 0x20, so 0x31 can come from the written state
    // alone.
    EXPECT_EQ(valueOf(udp, 3, 3, 2, 1), Bytes{0x31});
    command(udp, 4, 1, {32});
    // Giving control back also drops the written lamp state, and the group follows its phase
    // again.
    EXPECT_EQ(valueOf(udp, 3, 3, 2, 1), Bytes{0x20});
}

TEST_F(SimRunning, DailyPlanPicksTheModeAndPlan) {
    // Daily plan 1, slot 1 from 00:00: plan 3 in yellow flashing... written as the only slot.
    Bytes starts(96, 0), plans(48, 0), modes(48, 0);
    // The last byte is slot 1, and its zero start time means 00:00. The other slots keep mode 0,
    // so this one period covers the whole day, the 10:00 of the test clock included.
    plans[47] = 3;
    modes[47] = 49;
    auto w =
        udp.set({item(11, 2, 3, 1, starts), item(11, 2, 4, 1, plans), item(11, 2, 5, 1, modes)});
    ASSERT_TRUE(w);
    ASSERT_EQ(w->FrameType, framex::kSetReply);
    Record flashing = running(udp);
    EXPECT_EQ(flashing.mode, 49);
    // Just the modes are written again. Plan 3 then has to come from the earlier set, which shows
    // that the attributes of a daily plan are stored independently.
    modes[47] = 33;
    ASSERT_TRUE(udp.set({item(11, 2, 5, 1, modes)}));
    Record fixed = running(udp);
    EXPECT_EQ(fixed.mode, 33);
    EXPECT_EQ(fixed.plan, 3);
    // The first stage of plan 3 takes 20 s, unlike the 30 s of plan 1.
    EXPECT_EQ(fixed.runTime + fixed.remaining, 20);
}

TEST_F(SimRunning, AnnualPlanInForcePicksTheDailyPlan) {
    // Annual plan 3 names daily plan 3, whose 10:00 period runs crossing scheme 1; the seeded
    // annual plan 1 (priority 1, Monday to Friday) keeps daily plan 1 (plan 1, fixed cycle).
    // The clock stands at Tuesday 5 March, 10:00.
    struct Case {
        const char* what;
        // The higher number wins: 9 beats the seeded plan's 1, and 0 loses to it.
        int priority;
        // Bit masks, high byte first. Monday is bit 1 of the week, as in 0x82. April is bit 4 of
        // the month in 0xE011, so months start at bit 1, but the 5th is also bit 4 of the day mask
        // 0x80000010, so days start at bit 0.
        Bytes week, month, day;
        int mode, plan;
    };
    const Bytes everyWeekday{0xFF}, everyMonth{0xFF, 0xFF}, everyDay{0xFF, 0xFF, 0xFF, 0xFF};
    // An annual plan must match weekday, month and day together: the second and third rows fail on
    // one of them and leave the seeded plan in force. Mode 34 therefore means that annual plan 3
    // won, and 33 that it did not.
    const Case cases[] = {
        {"every day, higher priority", 9, everyWeekday, everyMonth, everyDay, 34, 1},
        {"Mondays only", 9, {0x82}, everyMonth, everyDay, 33, 1},
        {"April only", 9, everyWeekday, {0xE0, 0x11}, everyDay, 33, 1},
        {"the 5th only", 9, everyWeekday, everyMonth, {0x80, 0x00, 0x00, 0x10}, 34, 1},
        {"lower priority than the seeded plan", 0, everyWeekday, everyMonth, everyDay, 33, 1},
    };
    // All rows use the same controller. That works because each one writes all five attributes of
    // annual plan 3 and so leaves nothing of the row before.
    for (const Case& c : cases) {
        const std::vector<FrameData> plan = {
            item(12, 2, 3, 3, {static_cast<std::uint8_t>(c.priority)}), item(12, 2, 4, 3, c.week),
            item(12, 2, 5, 3, c.month), item(12, 2, 6, 3, c.day), item(12, 2, 7, 3, {3})};
        for (const FrameData& d : plan) {
            // One attribute per frame, so the controller passes through mixed states. The run
            // state is read after the last one is stored.
            auto w = udp.set({d});
            ASSERT_TRUE(w) << c.what;
            ASSERT_EQ(w->FrameType, framex::kSetReply) << c.what;
            EXPECT_EQ(valueOf(udp, d.DataType, d.ObjID, d.PropertyID, d.ItemID), d.ItemValue)
                << c.what;
        }
        Record r = running(udp);
        EXPECT_EQ(r.mode, c.mode) << c.what;
        EXPECT_EQ(r.plan, c.plan) << c.what;
    }
}

}  // namespace
