// The simulated controller's starting data, asked over a real UDP socket: byte layouts as the
// object tables give them, element-0 queries answering every element, and one coherent
// intersection (the plans' stages, the stages' phases and the phases' lamp groups exist, the
// stage times add up to the cycle, no stage lets conflicting phases go together).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;
using framex::FrameData;
using framex::FrameModel;

// Plain ints let the tables below be written as bare numbers; query() narrows them to the one-byte
// fields of a frame.
struct Addr {
    int type, obj, prop, item;
};

std::string text(const FrameData& d) {
    return std::to_string(d.DataType) + "." + std::to_string(d.ObjID) + "." +
           std::to_string(d.PropertyID) + "." + std::to_string(d.ItemID);
}

// A bare UDP peer of the simulator: one query frame out, one reply frame back.
class Udp {
  public:
    // Takes "host:port" and splits at the last colon. Connecting a datagram socket sends nothing;
    // it fixes the peer, so send and recv need no address and datagrams from other senders are not
    // delivered.
    explicit Udp(const std::string& address) {
        auto colon = address.rfind(':');
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1))));
        ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &a.sin_addr);
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE();
    }
    ~Udp() { ::close(fd_); }

    // Sends all items in one frame and waits for one datagram. The result is empty on a short
    // send, on three seconds of silence or on a failed or empty read. The frame index stays 1 and
    // is not compared on return, so a caller must not have a second query under way.
    std::optional<FrameModel> query(std::initializer_list<Addr> items) {
        FrameModel f;
        f.HostID = 1;
        f.TscID = {0, 0, 0, 1};
        f.IntersectionID = 1;
        f.FrameIndex = 1;
        f.FrameType = framex::kQuery;
        for (const Addr& a : items) {
            FrameData d;
            d.DataType = static_cast<std::uint8_t>(a.type);
            d.ObjID = static_cast<std::uint8_t>(a.obj);
            d.PropertyID = static_cast<std::uint8_t>(a.prop);
            d.ItemID = static_cast<std::uint8_t>(a.item);
            f.Data.push_back(d);
        }
        // Stuffing comes last on the way out and is undone first on the way in, because it works
        // on the finished bytes of a frame, not on its fields.
        Bytes out = kv4590::escape(f.ToByte(), true);
        if (::send(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        // poll returns the number of ready descriptors: 1 means a datagram is there, 0 that the
        // time ran out.
        if (::poll(&p, 1, 3000) != 1) return std::nullopt;
        std::uint8_t buf[4096];
        auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        return framex::Frames2Struct(kv4590::escape(Bytes(buf, buf + n), false));
    }

    // The value of the one object at `a`; fails the test unless exactly that object answers.
    Bytes value(Addr a) {
        auto reply = query({a});
        if (!reply) {
            // The failure is recorded but does not stop the caller, which goes on with an empty
            // value. Callers that take .at(0) then throw, and those that compare or check the size
            // fail.
            ADD_FAILURE() << "no reply to " << a.type << "." << a.obj << "." << a.prop << "."
                          << a.item;
            return {};
        }
        EXPECT_EQ(reply->FrameType, framex::kQueryReply);
        if (reply->Data.size() != 1) {
            ADD_FAILURE() << reply->Data.size() << " items for one object";
            return {};
        }
        const FrameData& d = reply->Data[0];
        // A value alone could come from a neighbouring object, so the reply must also carry the
        // address that was asked.
        EXPECT_EQ(text(d), std::to_string(a.type) + "." + std::to_string(a.obj) + "." +
                               std::to_string(a.prop) + "." + std::to_string(a.item));
        return d.ItemValue;
    }

  private:
    int fd_ = -1;
};

// Test-side readings of the layouts, straight from the object tables.
std::set<int> numberSet(const Bytes& v) {
    // Number 1 is the lowest bit of the last byte, and numbers grow towards the front. A last byte
    // of 0x0C has bits 2 and 3 set and gives {3, 4}. The length is part of the loop condition, so
    // a value that is not 8 bytes long gives an empty set.
    std::set<int> out;
    for (int p = 1; p <= 64 && v.size() == 8; ++p)
        if (v[7 - (p - 1) / 8] & (1u << ((p - 1) % 8))) out.insert(p);
    return out;
}
int be16(const Bytes& v, std::size_t at = 0) {
    // High byte first: {0x00, 0x50} gives 80. The checked at() throws on a value that is too short
    // instead of reading past its end.
    return v.at(at) << 8 | v.at(at + 1);
}
Bytes zeros(std::size_t n) {
    // The round brackets matter: Bytes{n, 0} would be a list of two bytes.
    return Bytes(n, 0);
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Step k (from 1) of a 16-byte step value sits at byte 16-k; of a 32-byte time value at 32-2k.
std::vector<int> stageChain(const Bytes& v) {
    // A zero byte is an unused step and is skipped, so the result holds used steps in running
    // order: a value ending in 4, 3, 2, 1 gives {1, 2, 3, 4}. A gap between steps closes up
    // without a trace, and a value of another length gives an empty chain.
    std::vector<int> out;
    for (int k = 1; k <= 16 && v.size() == 16; ++k)
        if (v[16 - k]) out.push_back(v[16 - k]);
    return out;
}
std::vector<int> timeChain(const Bytes& v) {
    // Step 1 is read at bytes 30 and 31, step 16 at bytes 0 and 1. Zero times are skipped as zero
    // stages are in stageChain(), which lets the two results be paired by index.
    std::vector<int> out;
    for (int k = 1; k <= 16 && v.size() == 32; ++k)
        if (int t = be16(v, 32 - 2 * k)) out.push_back(t);
    return out;
}

// One simulator serves the whole suite, while each test gets a socket of its own. That holds as
// long as the tests here just query: a set would stay in the store and make results depend on test
// order.
class SimSeed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Port 0 leaves the choice of a free port to the start, so tests take the endpoint from
        // address() and parallel runs do not collide.
        sim_ = std::make_unique<test::Sim>(std::vector<std::string>{"--udp", "127.0.0.1:0"});
    }
    // Ends the simulator with the suite instead of leaving it to the destruction of statics at
    // program exit.
    static void TearDownTestSuite() { sim_.reset(); }
    void SetUp() override { udp_ = std::make_unique<Udp>(sim_->address()); }

    // Static because SetUpTestSuite runs without a fixture object; inline so that the definition
    // can stand in the class.
    static inline std::unique_ptr<test::Sim> sim_;
    std::unique_ptr<Udp> udp_;
};

TEST_F(SimSeed, SoftwareVersionIsTheFirstThingEveryClientAsks) {
    auto reply = udp_->query({{1, 2, 0, 0}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->FrameType, framex::kQueryReply);
    // Stops the test here on a wrong count, since the next lines index the first item.
    ASSERT_EQ(reply->Data.size(), 1u);
    EXPECT_EQ(text(reply->Data[0]), "1.2.0.0");
    // The brackets around the list keep the preprocessor from taking its commas as separators of
    // macro arguments.
    EXPECT_EQ(reply->Data[0].ItemValue, (Bytes{0x01, 0x02, 0x00, 0x00}));
}

TEST_F(SimSeed, ValuesHaveTheObjectTablesLayouts) {
    struct Case {
        Addr at;
        Bytes expected;
        const char* what;
    };
    const Case cases[] = {
        {{2, 4, 0, 0}, {0x00, 0x00, 0x70, 0x80}, "time zone +28800 s, 4 bytes big-endian"},
        {{1, 4, 0, 0},
         {0x07, 0xE7, 0x05, 0x12, 0x09, 0x1E, 0x00},
         "production 2023-05-18 09:30:00"},
        {{2, 2, 1, 0}, {0x64, 0x01, 0xA8, 0xC0}, "192.168.1.100, last number first"},
        {{2, 3, 2, 0}, {0x13, 0x88}, "upper computer port 5000"},
        {{2, 6, 0, 0}, {0x01}, "intersection number"},
        {{3, 1, 0, 0}, {0x04}, "four lamp groups"},
        {{4, 1, 0, 0}, {0x04}, "four phases"},
        {{6, 1, 0, 0}, {0x04}, "four stages"},
        {{4, 2, 2, 3}, cat(zeros(7), {0x04}), "phase 3 lights lamp group 3 (bit 2)"},
        {{4, 2, 4, 1}, {0x03}, "phase 1 green flashing for 3 s"},
        {{4, 2, 27, 1}, {0x00, 0x0F}, "phase 1 minimum green 15 s, 2 bytes"},
        {{4, 2, 31, 1}, cat(zeros(7), {0x03}), "phase 1 called by detectors 1 and 2"},
        {{6, 2, 2, 3}, cat(zeros(7), {0x0C}), "stage 3 runs phases 3 and 4"},
        {{7, 1, 2, 1}, cat(zeros(7), {0x0C}), "phase 1 conflicts with 3 and 4"},
        {{7, 2, 2, 2}, cat(cat(zeros(2), {7}), zeros(61)), "7 s from phase 2 to phase 3"},
        {{6, 2, 3, 1}, cat({3}, zeros(63)), "phase 1 starts 3 s late in stage 1"},
        {{9, 2, 6, 1}, cat(zeros(12), {4, 3, 2, 1}), "plan 1 runs stages 1..4, reversed"},
        {{9, 2, 7, 1},
         cat(zeros(24), {0x00, 0x0A, 0x00, 0x1E, 0x00, 0x0A, 0x00, 0x1E}),
         "plan 1 stage times 30, 10, 30, 10, reversed"},
        {{9, 2, 3, 1}, {0x00, 0x50}, "plan 1 cycle 80 s"},
        {{9, 2, 6, 5}, zeros(16), "unused plan slot"},
        {{202, 2, 2, 1}, {0x00, 0x28}, "scheme 1 motor-vehicle green 40 s"},
        {{202, 2, 3, 8}, {0x00, 0x00}, "unused scheme slot"},
        {{11, 2, 3, 2},
         cat(zeros(80), {22, 0, 19, 30, 17, 0, 9, 0, 7, 0, 5, 30, 1, 0, 0, 0}),
         "daily plan 2 start times, slot 1 in the last two bytes"},
        {{11, 2, 4, 2}, cat(zeros(40), {3, 1, 2, 1, 2, 3, 0, 3}), "its plans"},
        {{11, 2, 5, 2}, cat(zeros(40), {33, 33, 33, 33, 33, 33, 49, 33}), "its run modes"},
        {{11, 2, 5, 1}, cat(zeros(47), {33}), "daily plan 1: one period, fixed cycle"},
        {{12, 2, 4, 1}, {0xBE}, "annual plan 1: Monday to Friday, bit 7 set"},
        {{12, 2, 4, 2}, {0xC1}, "annual plan 2: Saturday (bit 6) and Sunday (bit 0)"},
        {{12, 2, 5, 1}, {0xFF, 0xFF}, "every month"},
        {{201, 2, 2, 0}, {0x00, 0x00, 0x25, 0x80}, "countdown displays at 9600 bit/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(udp_->value(c.at), c.expected) << c.what;
}

TEST_F(SimSeed, TextFieldsStandReversedBehindZeroBytes) {
    Bytes cross = udp_->value({2, 1, 0, 0});
    ASSERT_EQ(cross.size(), 128u);
    // The first character is in the last byte, so reading backwards puts the text in front and its
    // zero padding behind.
    std::string name(cross.rbegin(), cross.rend());
    // Cuts at the first zero byte. With no zero among the 128 bytes, erase would get npos and
    // throw.
    name.erase(name.find('\0'));
    EXPECT_EQ(name, "Centre St & Station Rd #1");

    // The detector position is the text as it stands, right-aligned in 128 bytes.
    Bytes position = udp_->value({5, 2, 5, 1});
    ASSERT_EQ(position.size(), 128u);
    const std::string east = "east approach";
    // Unlike the intersection name, these characters are in reading order; just their place at the
    // end of the field is the same.
    EXPECT_EQ(std::string(position.end() - east.size(), position.end()), east);
    EXPECT_TRUE(std::all_of(position.begin(), position.end() - east.size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST_F(SimSeed, ElementAndAttributeZeroAnswerEveryObject) {
    struct Case {
        Addr asked;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {{3, 2, 2, 0}, {"3.2.2.1", "3.2.2.2", "3.2.2.3", "3.2.2.4"}},
        {{7, 1, 2, 0}, {"7.1.2.1", "7.1.2.2", "7.1.2.3", "7.1.2.4"}},
        {{2, 2, 0, 0}, {"2.2.1.0", "2.2.2.0", "2.2.3.0"}},
        {{3, 4, 0, 0},
         {"3.4.2.1", "3.4.2.2", "3.4.2.3", "3.4.2.4", "3.4.3.1", "3.4.3.2", "3.4.3.3", "3.4.3.4"}},
        {{5, 2, 0, 2}, {"5.2.1.2", "5.2.2.2", "5.2.3.2", "5.2.4.2", "5.2.5.2"}},
        {{8, 5, 0, 1}, {"8.5.2.1", "8.5.3.1", "8.5.4.1"}},
        {{6, 2, 4, 0}, {"6.2.4.1", "6.2.4.2", "6.2.4.3", "6.2.4.4"}},
        {{13, 2, 2, 1}, {"13.2.2.1", "13.2.3.1", "13.2.4.1"}},
    };
    for (const Case& c : cases) {
        auto reply = udp_->query({c.asked});
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->FrameType, framex::kQueryReply);
        std::vector<std::string> got;
        for (const auto& d : reply->Data) got.push_back(text(d));
        // Both sides are sorted because the order of items is not at issue here. Missing, extra or
        // repeated items still show, as the full lists are compared.
        std::sort(got.begin(), got.end());
        auto want = c.addresses;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "asked " << c.asked.type << "." << c.asked.obj << "."
                             << c.asked.prop << "." << c.asked.item;
    }

    // Each element keeps its own value: lamp groups 1 and 3 are motor-vehicle groups (1),
    // 2 and 4 pedestrian groups (3).
    auto types = udp_->query({{3, 2, 2, 0}});
    ASSERT_TRUE(types);
    std::map<int, int> byGroup;
    // Keyed by the element number in the reply, so the check ties each value to its lamp group
    // whatever order the items come in.
    for (const auto& d : types->Data) byGroup[d.ItemID] = d.ItemValue.at(0);
    EXPECT_EQ(byGroup, (std::map<int, int>{{1, 1}, {2, 3}, {3, 1}, {4, 3}}));
}

// Daily plan 1, in force every day, runs plan 1 in local fixed cycle at any hour.
TEST_F(SimSeed, RunsPlanOneInFixedCycleAndTheRecordAgreesWithTheRunState) {
    // Bytes 9 and 10 of the record are checked twice: against fixed numbers, and against the run
    // state object, which has to tell the same story by another way.
    Bytes record = udp_->value({203, 1, 0, 0});
    ASSERT_EQ(record.size(), 12u);
    EXPECT_EQ(record[9], 33) << "run mode";
    EXPECT_EQ(record[10], 1) << "plan";
    auto state = udp_->query({{13, 2, 2, 1}});
    ASSERT_TRUE(state);
    std::map<int, int> byAttribute;
    // An attribute missing from the reply would read as 0 through operator[] below and so fail
    // against 33 or 1.
    for (const auto& d : state->Data) byAttribute[d.PropertyID] = d.ItemValue.at(0);
    EXPECT_EQ(record[9], byAttribute[2]) << "run mode";
    EXPECT_EQ(record[10], byAttribute[3]) << "plan";
}

TEST_F(SimSeed, TheIntersectionIsCoherent) {
    const int phases = udp_->value({4, 1, 0, 0}).at(0);
    const int groups = udp_->value({3, 1, 0, 0}).at(0);
    std::map<int, std::set<int>> conflicts;
    for (int p = 1; p <= phases; ++p) {
        // Kept for the stage check further down, which needs the conflicts of all phases at hand.
        conflicts[p] = numberSet(udp_->value({7, 1, 2, p}));
        std::set<int> lamps = numberSet(udp_->value({4, 2, 2, p}));
        EXPECT_FALSE(lamps.empty()) << "phase " << p;
        for (int g : lamps) EXPECT_LE(g, groups) << "phase " << p << " lamp group " << g;
    }
    // A conflict must be listed from both sides. If q is not a phase, operator[] adds an empty set
    // for it, which makes the expectation fail; adding to a std::map leaves the running iteration
    // valid.
    for (auto& [p, others] : conflicts)
        for (int q : others) EXPECT_TRUE(conflicts[q].count(p)) << p << " / " << q;

    const int stages = udp_->value({6, 1, 0, 0}).at(0);
    for (int s = 1; s <= stages; ++s) {
        std::set<int> inStage = numberSet(udp_->value({6, 2, 2, s}));
        EXPECT_FALSE(inStage.empty()) << "stage " << s;
        for (int p : inStage) {
            EXPECT_LE(p, phases) << "stage " << s;
            // The pair p, p is included, so a phase listed as its own conflict fails here as well.
            for (int q : inStage) EXPECT_FALSE(conflicts[p].count(q)) << "stage " << s;
        }
    }

    // Filled from the plans themselves and used below, both against the plan count and to judge
    // the plans that daily plans name.
    std::set<int> plansWithSteps;
    for (int n = 1; n <= 8; ++n) {
        auto chain = stageChain(udp_->value({9, 2, 6, n}));
        auto times = timeChain(udp_->value({9, 2, 7, n}));
        // The loop below reads times[k] for each stage, so lists of different length have to end
        // the test here.
        ASSERT_EQ(chain.size(), times.size()) << "plan " << n;
        // An unused slot has neither stages nor times, and is left out of the count.
        if (chain.empty()) continue;
        plansWithSteps.insert(n);
        int cycle = 0;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            EXPECT_LE(chain[k], stages) << "plan " << n;
            cycle += times[k];
        }
        // For plan 1 the steps of 30, 10, 30 and 10 s must give the 80 s that the plan states as
        // its cycle.
        EXPECT_EQ(be16(udp_->value({9, 2, 3, n})), cycle) << "plan " << n;
    }
    EXPECT_EQ(udp_->value({9, 1, 0, 0}).at(0), static_cast<int>(plansWithSteps.size()));

    // Annual plans name daily plans that exist; the fixed-cycle periods of the daily plans name
    // plans with steps, their crossing periods schemes with green times.
    const int annual = udp_->value({12, 1, 0, 0}).at(0);
    const int dailyPlans = udp_->value({11, 1, 0, 0}).at(0);
    for (int a = 1; a <= annual; ++a) {
        const int daily = udp_->value({12, 2, 7, a}).at(0);
        EXPECT_GE(daily, 1);
        EXPECT_LE(daily, dailyPlans);
    }
    for (int daily = 1; daily <= dailyPlans; ++daily) {
        Bytes plan = udp_->value({11, 2, 4, daily});
        Bytes mode = udp_->value({11, 2, 5, daily});
        ASSERT_EQ(plan.size(), 48u);
        ASSERT_EQ(mode.size(), 48u);
        int periods = 0;
        for (int k = 1; k <= 48; ++k) {
            const int m = mode[48 - k], p = plan[48 - k];
            // Slots with mode 0 or 255 are not counted as periods, and their plan byte is not
            // looked at.
            if (m == 0 || m == 255) continue;
            ++periods;
            // The run mode decides what the plan byte means: a signal plan under 33, a crossing
            // scheme under 34 and 35. Other modes, such as the 49 in daily plan 2, count as a
            // period but have their plan byte left unchecked.
            if (m == 33) {
                EXPECT_TRUE(plansWithSteps.count(p)) << "daily plan " << daily;
            } else if (m == 34 || m == 35) {
                // A green time of 0 marks an unused scheme slot, as with scheme 8 in the layout
                // table.
                EXPECT_NE(be16(udp_->value({202, 2, 2, p})), 0) << "daily plan " << daily;
            }
        }
        EXPECT_GT(periods, 0) << "daily plan " << daily;
    }
}

TEST(SimSeedCount, ControllersDifferInDeviceNumberAndInstallationText) {
    // Port 0: the simulator finds two free consecutive ports itself; a port that was free a
    // moment ago need not have a free neighbour when the simulator binds.
    test::Sim sim({"--udp", "127.0.0.1:0", "--count", "2"}, 2);
    Udp first(sim.address(0)), second(sim.address(1));
    // Text is stored last character first, so it is turned round and cut at the first zero byte
    // before the comparison.
    auto deviceNo = [](Udp& u) {
        Bytes v = u.value({1, 3, 0, 0});
        std::string s(v.rbegin(), v.rend());
        return s.substr(0, s.find('\0'));
    };
    EXPECT_EQ(deviceNo(first), "QSC4-0001");
    EXPECT_EQ(deviceNo(second), "QSC4-0002");
    EXPECT_NE(first.value({2, 1, 0, 0}), second.value({2, 1, 0, 0}));
    // Plan data is the same on both controllers; the differences are in what identifies them.
    EXPECT_EQ(first.value({9, 2, 7, 2}), second.value({9, 2, 7, 2}));
}

}  // namespace
}  // namespace quorvel
