// The heartbeat against real controllers: quorvel-sim over UDP and a pseudo-terminal, and a
// bare socket where the frame itself is under test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "signal/2017/kv4590/udp_client.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Collects the callback's calls from the heartbeat task.
struct Beats {
    // Guards calls, which the heartbeat thread appends to while the test waits or counts.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::int64_t, int>> calls;

    // The callback holds a pointer to this object, so the object must outlive the thread that runs
    // Heart.
    signal::HeartCallback callback() {
        return [this](std::int64_t id, int status) {
            std::lock_guard l(m);
            calls.emplace_back(id, status);
            cv.notify_all();
        };
    }
    // Checks the count before sleeping, so beats that came earlier are not missed; false means the
    // limit passed first.
    bool waitFor(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return calls.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard l(m);
        return calls.size();
    }
};

// Runs Heart on a task of its own, the way the registry does, and stops it with Close.
struct HeartTask {
    // The thread is started in the constructor body, after client and beats exist, because it uses
    // both.
    std::shared_ptr<kv4590::UdpClient> client;
    Beats beats;
    std::thread task;
    explicit HeartTask(std::shared_ptr<kv4590::UdpClient> c) : client(std::move(c)) {
        task = std::thread([this] { client->Heart(beats.callback()); });
    }
    ~HeartTask() {
        // Close has to come first: Heart runs until then, and join would wait for it without end.
        client->Close();
        task.join();
    }
};

TEST(Heartbeat, AnsweringControllerIsReportedAtOnce) {
    test::Sim sim;
    HeartTask h(kv4590::NewUdpClientTyped(7, sim.address(), 2).value());
    ASSERT_TRUE(h.beats.waitFor(1, 2s)) << "no beat at start";
    // The pair is the id the client was made with and the status, 1 for a controller that
    // answered.
    EXPECT_EQ(h.beats.calls[0], (std::pair<std::int64_t, int>{7, 1}));
}

TEST(Heartbeat, SilentControllerIsReportedOffline) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--drop", "1"});
    HeartTask h(kv4590::NewUdpClientTyped(3, sim.address(), 2).value());
    ASSERT_TRUE(h.beats.waitFor(1, 3s));
    EXPECT_EQ(h.beats.calls[0].second, 0);
}

TEST(Heartbeat, LateControllerIsOfflineAndItsLateAnswerDoesNotAnswerTheNextRequest) {
    test::Sim sim({"--udp", "127.0.0.1:0", "--late", "1500"});
    auto client = kv4590::NewUdpClientTyped(3, sim.address(), 2).value();
    // The answer takes 1500 ms and the heartbeat gives up sooner, hence 0.
    EXPECT_EQ(client->heartProUdp(), 0);
    std::this_thread::sleep_for(700ms);  // the late heartbeat answer is now queued
    // The same client now has a stale heartbeat answer waiting. It must be passed over, not taken
    // as the reply to the version request.
    EXPECT_EQ(client->ReadDeviceVersion().value(), "1.2.0.0");
}

TEST(Heartbeat, SerialControllerAnsweringIsOnline) {
    test::Sim sim({"--pty"});
    auto client = kv4590::NewUdpClientTyped(4, sim.address(), kv4590::kSerial).value();
    EXPECT_EQ(client->beat(), 1);
}

TEST(Heartbeat, CloseEndsTheTaskWithAtMostOneMoreBeat) {
    test::Sim sim;
    auto client = kv4590::NewUdpClientTyped(5, sim.address(), 2).value();
    Beats beats;
    std::thread task([&] { client->Heart(beats.callback()); });
    ASSERT_TRUE(beats.waitFor(1, 2s));
    // A beat may be under way when Close is called, so one more than this count is allowed: 1
    // before, at most 2 after.
    auto before = beats.count();
    auto t0 = std::chrono::steady_clock::now();
    client->Close();
    task.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << "Close must not wait for the period";
    EXPECT_LE(beats.count(), before + 1);
}

TEST(Heartbeat, FrameIsFixedWhateverTheClientId) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The socket was bound with port 0, which lets the system choose; the chosen port is read back
    // for the client's address.
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    auto client =
        kv4590::NewUdpClientTyped(7, "127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 2).value();
    // The heartbeat blocks until it is answered, so it runs on its own thread while the test plays
    // the controller.
    std::thread beat([&] { EXPECT_EQ(client->heartProUdp(), 1); });
    std::uint8_t buf[64];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    auto n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    // The client was made with id 7, and that number appears nowhere in these bytes.
    const bytex::Bytes expected{0x7E, 0x00, 0x0C, 0x01, 0x00, 0x01, 0x00, 0x00,
                                0x00, 0x01, 0x01, 0x00, 0x70, 0xAF, 0x86, 0x7D};
    EXPECT_EQ(bytex::Bytes(buf, buf + n), expected);
    ::sendto(fd, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
    // The frame sent back unchanged counts as an answer, so the thread's check for 1 passes.
    beat.join();
    ::close(fd);
}

}  // namespace
}  // namespace quorvel
