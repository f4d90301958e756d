// The exchange over real links: a UDP socket on loopback and a pseudo-terminal pair, with the
// test playing the controller so that timing and odd replies are exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using bytex::Bytes;
using namespace std::chrono_literals;

Bytes versionReply() {
    auto f = kv4590::buildRequest({0, 0, 0, 2}, framex::kQueryReply,
                                  {kv4590::setItem({1, 2, 0, 0}, {1, 2, 0, 0})});
    return f.ToByte();
}

Bytes versionRequest() {
    return kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({1, 2, 0, 0})})
        .ToByte();
}

std::string sent() {
    return "debug|send ========> : " + bytex::hex(kv4590::escape(versionRequest(), true));
}

// A UDP peer on loopback; `answer` gets each datagram and sends what it likes.
class UdpPeer {
  public:
    using Answer = std::function<void(int fd, const sockaddr_in& from, const Bytes& got)>;
    explicit UdpPeer(Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~UdpPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    static void send(int fd, const sockaddr_in& to, const Bytes& b) {
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::atomic<int> received{0};

  private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            ++received;
            answer_(fd_, from, Bytes(buf, buf + n));
        }
    }
    int fd_;
    int port_ = 0;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::shared_ptr<kv4590::UdpClient> udpClient(const std::string& address) {
    return kv4590::NewUdpClientTyped(2, address, 2).value();
}

TEST(UdpExchange, ReplyComesBackUnstuffed) {
    UdpPeer peer([](int fd, const sockaddr_in& from, const Bytes& got) {
        EXPECT_EQ(kv4590::escape(got, false), versionRequest());
        UdpPeer::send(fd, from, kv4590::escape(versionReply(), true));
    });
    auto c = udpClient(peer.address());
    {
        test::LogLines log;
        EXPECT_EQ(c->Request(versionRequest()).value(), versionReply());
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   sent(), "debug|result <====== : " +
                                               bytex::hex(kv4590::escape(versionReply(), true))}));
    }
    EXPECT_EQ(c->ReadDeviceVersion().value(), "1.2.0.0");
}

TEST(UdpExchange, ShortDatagramIsAnEmptyReplyThirteenBytesPassOn) {
    std::atomic<std::size_t> size{12};
    UdpPeer peer([&](int fd, const sockaddr_in& from, const Bytes&) {
        UdpPeer::send(fd, from, Bytes(size, 0x01));
    });
    auto c = udpClient(peer.address());
    {
        test::LogLines log;
        auto r12 = c->Request(versionRequest());
        ASSERT_TRUE(r12);
        EXPECT_TRUE(r12->empty());
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      sent(), "error|result <====== err :  : : " + bytex::hex(Bytes(12, 0x01))}));
    }
    // An empty reply goes through the decoder like any other: its diagnostic, then no version,
    // which is a failed read and not an empty version.
    testing::internal::CaptureStderr();
    auto version = c->ReadDeviceVersion();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Frames2Struct err\n");
    ASSERT_FALSE(version) << *version;
    EXPECT_EQ(version.error().text, "read error");
    size = 13;
    auto r13 = c->Request(versionRequest());
    ASSERT_TRUE(r13);
    EXPECT_EQ(r13->size(), 13u);
}

TEST(UdpExchange, JunkAheadOfTheReplyIsAFailedReadNeverAVersion) {
    // Whatever reaches the socket first is the reply: datagrams that are no frame, each sent
    // ahead of the controller's real answer, which then waits in the socket and is drained by
    // the next exchange.
    struct Case {
        const char* what;
        Bytes junk;
    };
    Bytes big(65'000, 0x00);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
    big[0] = 0x7E;  // a start byte, so that only the decoder can tell
    const std::vector<Case> cases = {
        {"a 65 KB garbage datagram", big},
        {"a short datagram", Bytes{0x7E, 0x00, 0x7D}},
        {"a frame-sized datagram that is no frame", Bytes(40, 0x41)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> junk{true};
        UdpPeer peer([&](int fd, const sockaddr_in& from, const Bytes&) {
            if (junk) UdpPeer::send(fd, from, c.junk);
            UdpPeer::send(fd, from, kv4590::escape(versionReply(), true));
        });
        auto client = udpClient(peer.address());
        testing::internal::CaptureStderr();
        auto version = client->ReadDeviceVersion();
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(version) << "the version read as \"" << *version << "\"";
        EXPECT_EQ(version.error().text, "read error");
        // The other reads say the same.
        auto time = client->ReadTime();
        ASSERT_FALSE(time);
        EXPECT_EQ(time.error().text, "read error");
        // The controller's own answer is taken once nothing stands in front of it.
        junk = false;
        EXPECT_EQ(client->ReadDeviceVersion().value(), "1.2.0.0");
    }
}

TEST(UdpExchange, PreambleIsDroppedOrAwaited) {
    enum Then { FrameBehind, FrameInNextDatagram, EmptyDatagram, Nothing };
    struct Case {
        Then then;
        std::vector<std::string> lines;  // after the send line
        std::string error;               // empty: the version reply comes back
    };
    const std::string frame = bytex::hex(kv4590::escape(versionReply(), true));
    const std::string wake = bytex::hex(Bytes(13, 0x55));
    const Case cases[] = {
        {FrameBehind, {"debug|result <====== : 55 55 " + frame}, ""},
        // Wake-up bytes alone: one more read, logged with the serial line's arrow.
        {FrameInNextDatagram,
         {"debug|result <====== : " + wake, "debug|result <======== : " + frame},
         ""},
        {EmptyDatagram,
         {"debug|result <====== : " + wake,
          "debug|result <======== : ", "error|port read 0 in 1000ms"},
         "no response"},
        // A second read that fails is the socket's own error, not "no response".
        {Nothing, {"debug|result <====== : " + wake}, "i/o timeout"},
    };
    std::atomic<Then> then{FrameBehind};
    UdpPeer peer([&](int fd, const sockaddr_in& from, const Bytes&) {
        // Read once per request: the next case may begin while this answer is still being sent,
        // and a second look would then add that case's datagram to this answer.
        const Then now = then;
        Bytes f = kv4590::escape(versionReply(), true);
        if (now == FrameBehind) {
            Bytes b{0x55, 0x55};
            b.insert(b.end(), f.begin(), f.end());
            UdpPeer::send(fd, from, b);
            return;
        }
        UdpPeer::send(fd, from, Bytes(13, 0x55));
        std::this_thread::sleep_for(20ms);
        if (now == FrameInNextDatagram) UdpPeer::send(fd, from, f);
        if (now == EmptyDatagram) UdpPeer::send(fd, from, Bytes{});
    });
    auto c = udpClient(peer.address());
    for (const auto& k : cases) {
        then = k.then;
        test::LogLines log;
        auto r = c->RequestTimeOutUdp(versionRequest(), 1);
        if (k.error.empty()) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(*r, versionReply());
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().text.find(k.error), std::string::npos) << r.error().text;
        }
        auto expected = k.lines;
        expected.insert(expected.begin(), sent());
        EXPECT_EQ(log.lines(), expected) << "case " << k.then;
    }
}

TEST(UdpExchange, SilenceIsTheTimeoutErrorAndALateReplyDoesNotAnswerTheNextRequest) {
    std::atomic<int> calls{0};
    UdpPeer peer([&](int fd, const sockaddr_in& from, const Bytes& got) {
        if (calls++ == 0) {
            // Answer the first request only after its exchange has given up.
            std::thread([fd, from] {
                std::this_thread::sleep_for(1300ms);
                auto late = kv4590::buildRequest({0, 0, 0, 9}, framex::kQueryReply, {}).ToByte();
                UdpPeer::send(fd, from, late);
            }).detach();
            return;
        }
        (void)got;
        UdpPeer::send(fd, from, kv4590::escape(versionReply(), true));
    });
    auto c = udpClient(peer.address());
    {
        test::LogLines log;
        auto first = c->RequestTimeOutUdp(versionRequest(), 1);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().text, "read udp " + peer.address() + ": i/o timeout");
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      sent(), "error|result <====== err : " + first.error().text + " : : "}));
    }
    std::this_thread::sleep_for(500ms);  // the late reply is now queued on the client's socket
    auto second = c->Request(versionRequest());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, versionReply());
}

TEST(UdpExchange, TwoCallersOnOneClientAreServedOneAfterTheOther) {
    std::atomic<int> inFlight{0}, maxInFlight{0};
    UdpPeer peer([&](int fd, const sockaddr_in& from, const Bytes&) {
        int now = ++inFlight;
        maxInFlight = std::max(maxInFlight.load(), now);
        std::this_thread::sleep_for(100ms);
        --inFlight;
        UdpPeer::send(fd, from, kv4590::escape(versionReply(), true));
    });
    auto c = udpClient(peer.address());
    auto t0 = std::chrono::steady_clock::now();
    std::thread a([&] { EXPECT_TRUE(c->Request(versionRequest())); });
    std::thread b([&] { EXPECT_TRUE(c->Request(versionRequest())); });
    a.join();
    b.join();
    EXPECT_EQ(peer.received, 2);
    EXPECT_EQ(maxInFlight, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
}

TEST(UdpClientCreation, AddressRules) {
    auto none = kv4590::NewUdpClient(5, "", 2);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "error address");
    auto c = kv4590::NewUdpClientTyped(5, "127.0.0.1:9", 2);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)->IdByte, (std::array<std::uint8_t, 4>{0, 0, 0, 5}));
    EXPECT_FALSE(kv4590::NewUdpClient(5, "not an address", 2));
}

// A pseudo-terminal pair: the client opens the slave, the test plays the controller on the
// master side.
class PtyPeer {
  public:
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        name_ = ::ptsname(master_);
    }
    ~PtyPeer() {
        if (thread_.joinable()) thread_.join();
        ::close(master_);
    }
    const std::string& name() const { return name_; }
    // Reads one request, then runs `answer` on the master side.
    void onRequest(std::function<void(int master)> answer) {
        thread_ = std::thread([this, answer] {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            std::uint8_t buf[512];
            auto n = ::read(master_, buf, sizeof buf);
            request.assign(buf, buf + std::max<ssize_t>(n, 0));
            answer(master_);
        });
    }
    void wait() { thread_.join(); }
    Bytes request;

  private:
    int master_;
    std::string name_;
    std::thread thread_;
};

void writeAll(int fd, const Bytes& b) {
    ASSERT_EQ(::write(fd, b.data(), b.size()), (ssize_t)b.size());
}

std::shared_ptr<kv4590::UdpClient> serialClient(const std::string& name, bool fixedWait = false) {
    return kv4590::NewUdpClientTyped(2, name, kv4590::kSerial, {.fixedWait = fixedWait}).value();
}

TEST(SerialExchange, PlainReply) {
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([](int m) { writeAll(m, kv4590::escape(versionReply(), true)); });
    EXPECT_EQ(c->ReadDeviceVersion().value(), "1.2.0.0");
    peer.wait();
    EXPECT_EQ(kv4590::escape(peer.request, false), versionRequest());
}

TEST(SerialExchange, PreambleInFrontIsCut) {
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([](int m) {
        Bytes b{0x55, 0x55};
        auto f = kv4590::escape(versionReply(), true);
        b.insert(b.end(), f.begin(), f.end());
        writeAll(m, b);
    });
    EXPECT_EQ(c->Request(versionRequest()).value(), versionReply());
}

TEST(SerialExchange, FixedWaitPreambleAloneLeadsToOneMoreWaitAndRead) {
    PtyPeer peer;
    auto c = serialClient(peer.name(), true);
    peer.onRequest([](int m) {
        writeAll(m, Bytes{0x55, 0x55, 0x55});
        std::this_thread::sleep_for(250ms);
        writeAll(m, kv4590::escape(versionReply(), true));
    });
    auto t0 = std::chrono::steady_clock::now();
    test::LogLines log;
    EXPECT_EQ(c->Request(versionRequest()).value(), versionReply());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  sent(), "debug|result <======== : 55 55 55",
                  "debug|result <======== : " + bytex::hex(kv4590::escape(versionReply(), true))}));
}

TEST(SerialExchange, FixedWaitPreambleAloneThenSilenceIsNoResponse) {
    PtyPeer peer;
    auto c = serialClient(peer.name(), true);
    peer.onRequest([](int m) { writeAll(m, Bytes{0x55, 0x55, 0x55}); });
    test::LogLines log;
    auto r = c->Request(versionRequest());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no response");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               sent(), "debug|result <======== : 55 55 55",
                               "debug|result <======== : ", "error|port read 0 in 200ms"}));
}

TEST(SerialExchange, NoResponse) {
    for (bool fixedWait : {false, true}) {
        PtyPeer peer;
        auto c = serialClient(peer.name(), fixedWait);
        test::LogLines log;
        auto r = c->Request(versionRequest());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "no response");
        EXPECT_EQ(log.lines(), (std::vector<std::string>{sent(), "debug|result <======== : ",
                                                         "error|port read 0 in 200ms"}));
    }
}

TEST(SerialExchange, PreambleAloneThenFrameIsTakenAfterTheSecondWait) {
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([](int m) {
        writeAll(m, Bytes{0x55, 0x55, 0x55});
        std::this_thread::sleep_for(250ms);
        writeAll(m, kv4590::escape(versionReply(), true));
    });
    EXPECT_EQ(c->Request(versionRequest()).value(), versionReply());
}

TEST(SerialReplyState, ShapesOfWhatHasArrived) {
    using S = kv4590::SerialReplyState;
    const Bytes frame = kv4590::escape(versionReply(), true);  // 27 bytes, none escaped
    auto head = [&](std::size_t n) { return Bytes(frame.begin(), frame.begin() + n); };
    auto withPreamble = Bytes{0x55, 0x55};
    withPreamble.insert(withPreamble.end(), frame.begin(), frame.end());
    struct Case {
        Bytes received;
        S::Kind kind;
        std::size_t wanted, dropped;
    };
    const Case cases[] = {
        {{}, S::Nothing, 0, 0},
        {{0x55, 0x55}, S::Nothing, 0, 0},
        {{0x7E}, S::Partial, 2, 0},
        {head(3), S::Partial, 24, 0},
        {head(26), S::Partial, 1, 0},
        {frame, S::Complete, 0, 0},
        {withPreamble, S::Complete, 0, 2},
        {Bytes{0x55, 0x7E, 0x00}, S::Partial, 1, 1},
        // An escape byte counts with the byte it escapes, one left dangling not at all.
        {{0x7E, 0x00, 0x11, 0x5C}, S::Partial, 0x11 + 4 - 3, 0},
        {{0x7E, 0x00, 0x11, 0x5C, 0x7D}, S::Partial, 0x11 + 4 - 4, 0},
        {{0x00, 0x7E}, S::Unframed, 0, 0},
        {{0x7E, 0x7F, 0xFF}, S::Unframed, 0, 0},  // a Length no reply of one read has
    };
    for (const auto& c : cases) {
        auto s = kv4590::serialReplyState(c.received);
        EXPECT_EQ(s.kind, c.kind) << bytex::hex(c.received);
        if (c.kind == S::Partial) {
            EXPECT_EQ(s.wanted, c.wanted) << bytex::hex(c.received);
        }
        EXPECT_EQ(s.dropped, c.dropped) << bytex::hex(c.received);
    }
}

TEST(SerialExchange, EndsWithTheFrameAndLeavesWhatFollowsOnTheLine) {
    // Two frames back to back: the exchange takes the first and not a byte more.
    PtyPeer peer;
    auto c = serialClient(peer.name());
    Bytes twice = kv4590::escape(versionReply(), true);
    const Bytes once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    peer.onRequest([&](int m) { writeAll(m, twice); });
    test::LogLines log;
    EXPECT_EQ(c->Request(versionRequest()).value(), versionReply());
    EXPECT_EQ(log.lines().at(1), "debug|result <======== : " + bytex::hex(once));
}

TEST(SerialExchange, FixedWaitTakesWhatCameInTheWait) {
    // The same two frames with the fixed wait: one read after 200 ms takes both, and the reply
    // then fails its CRC test, as the fixed wait always had it.
    PtyPeer peer;
    auto c = serialClient(peer.name(), true);
    Bytes twice = kv4590::escape(versionReply(), true);
    const Bytes once = twice;
    twice.insert(twice.end(), once.begin(), once.end());
    peer.onRequest([&](int m) { writeAll(m, twice); });
    auto t0 = std::chrono::steady_clock::now();
    auto r = c->Request(versionRequest());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2 * versionReply().size());
    EXPECT_FALSE(framex::Frames2Struct(*r));
}

TEST(SerialExchange, WriteFailureIsLoggedAndReturned) {
    PtyPeer peer;
    auto c = serialClient(peer.name());
    c->Close();
    test::LogLines log;
    auto r = c->Request(versionRequest());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "write " + peer.name() + ": port closed");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{sent(), "error|port Write err : " + r.error().text}));
}

TEST(SerialExchange, ClientWithoutPortGivesAnEmptyReply) {
    kv4590::UdpClient c(2, "/dev/ttyQUORVEL-none", kv4590::kSerial, nullptr);
    test::LogLines log;
    auto r = c.Request(versionRequest());
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{sent(), "error|port is nil"}));
}

TEST(SerialExchange, NoiseInFrontIsNotCutAndFailsLater) {
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([](int m) {
        Bytes b{0x00};
        auto f = kv4590::escape(versionReply(), true);
        b.insert(b.end(), f.begin(), f.end());
        writeAll(m, b);
    });
    auto r = c->Request(versionRequest());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front(), 0x00);
    EXPECT_FALSE(framex::Frames2Struct(*r));
}

TEST(SerialExchange, LongReplyStillArrivingAfterTheWaitIsReadWhole) {
    // 40 items of 4-byte values: 417 bytes, about 430 ms at 9600 baud.
    std::vector<framex::FrameData> items;
    for (std::uint8_t i = 1; i <= 40; ++i)
        items.push_back(kv4590::setItem({9, 2, 7, i}, {i, 0x7D, 0x5C, 0x7E}));
    auto reply = kv4590::buildRequest({0, 0, 0, 2}, framex::kQueryReply, items).ToByte();
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([&](int m) {
        // At the line's pace, on a schedule: a peer that wakes late catches up, as a line that
        // keeps sending while nobody looks would, instead of falling behind 9600 baud.
        const auto start = std::chrono::steady_clock::now();
        const Bytes wire = kv4590::escape(reply, true);
        for (std::size_t i = 0; i < wire.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1040 * i));
            writeAll(m, Bytes{wire[i]});
        }
    });
    auto r = c->Request(versionRequest());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, reply);
    ASSERT_TRUE(framex::Frames2Struct(*r));
}

TEST(SerialExchange, GarbledLengthIsNotWaitedFor) {
    // 7E then a Length of 0x7FFF: no reply of one read is that long, so nothing is awaited.
    PtyPeer peer;
    auto c = serialClient(peer.name());
    peer.onRequest([](int m) { writeAll(m, Bytes{0x7E, 0x7F, 0xFF, 0x00}); });
    auto t0 = std::chrono::steady_clock::now();
    auto r = c->Request(versionRequest());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Bytes{0x7E, 0x7F, 0xFF, 0x00}));
}

TEST(SerialClientCreation, MissingPortFails) {
    {
        test::LogLines log;
        auto c = kv4590::NewUdpClient(3, "/dev/ttyQUORVEL-none", kv4590::kSerial);
        ASSERT_FALSE(c);
        EXPECT_NE(c.error().text.find("/dev/ttyQUORVEL-none"), std::string::npos);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error|" + c.error().text});
    }
    // A UDP socket that cannot be made is not logged.
    test::LogLines udpLog;
    EXPECT_FALSE(kv4590::NewUdpClient(3, "not an address", 2));
    EXPECT_TRUE(udpLog.lines().empty());
}

TEST(ClientClose, EndsAnExchangeInProgressAndCanRepeat) {
    UdpPeer peer([](int, const sockaddr_in&, const Bytes&) {});
    auto c = udpClient(peer.address());
    std::thread t([&] {
        auto r = c->Request(versionRequest());
        EXPECT_FALSE(r);
    });
    std::this_thread::sleep_for(100ms);
    auto t0 = std::chrono::steady_clock::now();
    c->Close();
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    c->Close();  // a second Close neither blocks nor fails
}

}  // namespace
}  // namespace quorvel
