#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial_framer.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::sim {

namespace {

std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

constexpr std::uint64_t kSignalTag = ~std::uint64_t{0};

Result<sockaddr_in> resolve(const std::string& hostPort) {
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) return fail("--udp wants HOST:PORT, got \"" + hostPort + "\"");
    std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    unsigned p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc{} || end != port.data() + port.size() || p > 65535)
        return fail("bad port in \"" + hostPort + "\"");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0 || !res)
        return fail("cannot resolve \"" + host + "\": " + ::gai_strerror(rc));
    sockaddr_in a{};
    std::memcpy(&a, res->ai_addr, sizeof a);
    ::freeaddrinfo(res);
    a.sin_port = htons(static_cast<std::uint16_t>(p));
    return a;
}

std::string show(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// A bound, non-blocking datagram socket, or -1 with errno set.
int bindUdp(sockaddr_in a) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

sockaddr_in boundAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

void setRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

Result<std::unique_ptr<Server>> Server::open(const Options& options) {
    std::unique_ptr<Server> s(new Server(options));
    s->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll_ < 0) return fail(sysError("epoll"));
    auto udp = options.udp;
    if (udp.empty() && !options.pty) udp.push_back("127.0.0.1:4001");
    for (std::size_t i = 0; i < udp.size(); ++i)
        if (auto r = s->openUdp(udp[i], i == 0 ? options.count : 1); !r)
            return fail(r.error().text);
    if (options.pty)
        if (auto r = s->openPty(); !r) return fail(r.error().text);
    for (std::size_t e = 0; e < s->endpoints_.size(); ++e) s->watch(e, false);
    return s;
}

Server::~Server() {
    for (auto& e : endpoints_) {
        if (e.fd >= 0) ::close(e.fd);
        if (e.slaveFd >= 0) ::close(e.slaveFd);
    }
    if (epoll_ >= 0) ::close(epoll_);
}

Status Server::openUdp(const std::string& hostPort, int count) {
    auto first = resolve(hostPort);
    if (!first) return fail(first.error().text);
    // Binds `count` consecutive ports from `base`; on a taken port, tells which one.
    auto bindRun = [&](int base, int& takenAt) -> std::vector<int> {
        std::vector<int> fds;
        sockaddr_in a = *first;
        for (int i = 0; i < count; ++i) {
            a.sin_port = htons(static_cast<std::uint16_t>(base + i));
            int fd = bindUdp(a);
            if (fd < 0) {
                takenAt = base + i;
                for (int f : fds) ::close(f);
                return {};
            }
            fds.push_back(fd);
        }
        return fds;
    };
    std::vector<int> fds;
    if (first->sin_port != 0) {
        int base = ntohs(first->sin_port), takenAt = 0;
        if (base + count - 1 > 65535) return fail("bind " + hostPort + ": ports past 65535");
        fds = bindRun(base, takenAt);
        if (fds.empty()) return fail(sysError("bind port " + std::to_string(takenAt)));
    } else if (count == 1) {
        sockaddr_in a = *first;
        int fd = bindUdp(a);
        if (fd < 0) return fail(sysError("bind " + hostPort));
        fds.push_back(fd);
    } else {
        // Port 0 with many controllers: a run of free ports, preferably below the range the
        // system hands out to client sockets (which scatter across any run up there), sliding
        // past a taken port. The start depends on the process so that simulators started
        // together begin apart.
        constexpr int kLow = 10000;
        constexpr int kClientPorts = 32768;
        const int high = 65535 - count + 1;  // the last base whose run still fits
        if (high < kLow) return fail("bind " + hostPort + ": too many controllers");
        const int starts = std::max(1, std::min(high, kClientPorts - count) - kLow + 1);
        int base = kLow + static_cast<int>(static_cast<long long>(::getpid()) * 7919 % starts);
        // Every base at most once: from the start up, then around from the bottom.
        for (int scanned = 0; fds.empty() && scanned <= high - kLow;) {
            int takenAt = base;
            fds = bindRun(base, takenAt);
            int next = takenAt + 1;
            scanned += next - base;
            base = next > high ? kLow : next;
        }
        if (fds.empty())
            return fail("no " + std::to_string(count) + " consecutive free ports for " + hostPort);
    }
    for (int f : fds) {
        Endpoint e;
        e.fd = f;
        e.name = show(boundAddress(f));
        e.index = static_cast<int>(endpoints_.size());
        endpoints_.push_back(std::move(e));
    }
    return {};
}

Status Server::openPty() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail(sysError("posix_openpt"));
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        auto e = sysError("pty");
        ::close(master);
        return fail(e);
    }
    const char* name = ::ptsname(master);
    if (!name) {
        auto e = sysError("ptsname");
        ::close(master);
        return fail(e);
    }
    Endpoint e;
    e.serial = true;
    e.fd = master;
    e.name = name;
    e.index = static_cast<int>(endpoints_.size());
    e.slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (e.slaveFd >= 0) setRaw(e.slaveFd);
    setRaw(master);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    endpoints_.push_back(std::move(e));
    return {};
}

std::vector<std::string> Server::endpointLines() const {
    std::vector<std::string> out;
    for (const auto& e : endpoints_) out.push_back((e.serial ? "serial " : "udp ") + e.name);
    return out;
}

void Server::watch(std::size_t e, bool write) {
    auto& ep = endpoints_[e];
    epoll_event ev{};
    ev.events = EPOLLIN | (write ? EPOLLOUT : 0u);
    ev.data.u64 = e;
    ::epoll_ctl(epoll_, ep.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, ep.fd, &ev);
    ep.watched = true;
    ep.wantWrite = write;
}

int Server::timeoutMs(Clock::time_point now) const {
    Clock::time_point next = Clock::time_point::max();
    if (!timers_.empty()) next = timers_.top().due;
    for (const auto& e : endpoints_)
        if (e.serial && !e.output.empty() && !e.wantWrite) {
            auto due = options_.faults.pace
                           ? e.paceStart + kSerialByteTime * static_cast<int64_t>(e.paceSent + 1)
                           : now;
            next = std::min(next, due);
        }
    if (next == Clock::time_point::max()) return -1;
    if (next <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

Status Server::run(int signalFd) {
    epoll_event sig{};
    sig.events = EPOLLIN;
    sig.data.u64 = kSignalTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, signalFd, &sig) != 0) return fail(sysError("epoll"));
    std::vector<epoll_event> events(256);
    for (;;) {
        int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                             timeoutMs(Clock::now()));
        if (n < 0 && errno != EINTR) return fail(sysError("epoll_wait"));
        for (int i = 0; i < n; ++i) {
            const auto tag = events[static_cast<std::size_t>(i)].data.u64;
            const auto what = events[static_cast<std::size_t>(i)].events;
            if (tag == kSignalTag) return {};
            if (endpoints_[tag].serial) {
                if (what & (EPOLLIN | EPOLLHUP | EPOLLERR)) readSerial(tag);
                if (what & EPOLLOUT) {
                    watch(tag, false);
                    flushSerial(tag, Clock::now());
                }
            } else {
                readUdp(tag);
            }
        }
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.top().due <= now) {
            Pending p = timers_.top();
            timers_.pop();
            deliver(std::move(p));
        }
        for (std::size_t e = 0; e < endpoints_.size(); ++e)
            if (endpoints_[e].serial && !endpoints_[e].output.empty() && !endpoints_[e].wantWrite)
                flushSerial(e, Clock::now());
    }
}

void Server::readUdp(std::size_t e) {
    std::uint8_t buf[65536];
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ssize_t n = ::recvfrom(endpoints_[e].fd, buf, sizeof buf, 0,
                               reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::fprintf(stderr, "quorvel-sim: %s\n", sysError("recvfrom").c_str());
            return;
        }
        handle(e, bytex::ByteView(buf, static_cast<std::size_t>(n)), &peer);
    }
}

void Server::readSerial(std::size_t e) {
    std::uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(endpoints_[e].fd, buf, sizeof buf);
        if (n <= 0) break;
        auto& in = endpoints_[e].input;
        in.insert(in.end(), buf, buf + n);
    }
    takeSerialFrames(endpoints_[e].input,
                     [this, e](bytex::ByteView frame) { handle(e, frame, nullptr); });
}

void Server::handle(std::size_t e, bytex::ByteView wire, const sockaddr_in* peer) {
    auto& ep = endpoints_[e];
    if (options_.verbose)
        std::fprintf(stderr, "%s <== %s\n", ep.name.c_str(), bytex::hex(wire).c_str());
    if (!ep.controller)
        ep.controller = std::make_unique<Controller>(ep.index, options_.clockOffset);
    const auto& faults = options_.faults;
    auto answer = ep.controller->answer(framex::escape(wire, false), faults);
    if (!answer) return;
    if (faults.drops(++ep.replies)) {
        if (options_.verbose) std::fprintf(stderr, "%s reply dropped\n", ep.name.c_str());
        return;
    }
    Pending p;
    p.due = Clock::now() + faults.delay +
            (answer->heartbeat ? faults.late : std::chrono::milliseconds(0));
    // The pty hands the request over at once; a line at 9600 baud takes a byte time for each of
    // its bytes, and the controller can answer only once the last one is in.
    if (ep.serial && faults.pace) p.due += kSerialByteTime * static_cast<std::int64_t>(wire.size());
    p.seq = seq_++;
    p.endpoint = e;
    if (peer) p.peer = *peer;
    p.wire = faults.onWire(answer->frame, !ep.serial);
    if (faults.cuts(ep.replies)) {
        p.wire.resize(p.wire.size() / 2);
        if (options_.verbose) std::fprintf(stderr, "%s reply cut halfway\n", ep.name.c_str());
    }
    if (ep.serial && faults.twice) {
        const auto once = p.wire;
        p.wire.insert(p.wire.end(), once.begin(), once.end());
    }
    if (p.due <= Clock::now())
        deliver(std::move(p));
    else
        timers_.push(std::move(p));
}

void Server::deliver(Pending p) {
    auto& ep = endpoints_[p.endpoint];
    if (options_.verbose)
        std::fprintf(stderr, "%s ==> %s\n", ep.name.c_str(), bytex::hex(p.wire).c_str());
    if (!ep.serial) {
        if (::sendto(ep.fd, p.wire.data(), p.wire.size(), 0,
                     reinterpret_cast<const sockaddr*>(&p.peer), sizeof p.peer) < 0)
            std::fprintf(stderr, "quorvel-sim: %s\n", sysError("sendto " + show(p.peer)).c_str());
        return;
    }
    const auto now = Clock::now();
    if (ep.output.empty()) {
        ep.paceStart = now;
        ep.paceSent = 0;
    }
    ep.output.insert(ep.output.end(), p.wire.begin(), p.wire.end());
    flushSerial(p.endpoint, now);
}

void Server::flushSerial(std::size_t e, Clock::time_point now) {
    auto& ep = endpoints_[e];
    while (!ep.output.empty()) {
        std::size_t allowed = ep.output.size();
        if (options_.faults.pace) {
            auto due = static_cast<std::uint64_t>((now - ep.paceStart) / kSerialByteTime);
            if (due <= ep.paceSent) return;
            allowed = std::min<std::size_t>(allowed, due - ep.paceSent);
        }
        std::uint8_t buf[1024];
        std::size_t take = std::min(allowed, sizeof buf);
        std::copy_n(ep.output.begin(), take, buf);
        ssize_t n = ::write(ep.fd, buf, take);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                watch(e, true);
            else if (errno != EINTR) {
                std::fprintf(stderr, "quorvel-sim: %s\n", sysError("write " + ep.name).c_str());
                ep.output.clear();
            }
            return;
        }
        ep.output.erase(ep.output.begin(), ep.output.begin() + n);
        ep.paceSent += static_cast<std::uint64_t>(n);
    }
}

}  // namespace quorvel::sim
