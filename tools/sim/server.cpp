#include "server.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "serial_framer.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::sim {

namespace {

Result<Address> resolve(EndpointIo& io, const std::string& hostPort) {
    auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) return fail("--udp wants HOST:PORT, got \"" + hostPort + "\"");
    std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
    unsigned p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc{} || end != port.data() + port.size() || p > 65535)
        return fail("bad port in \"" + hostPort + "\"");
    auto ip = io.resolve(host);
    if (!ip) return fail("cannot resolve \"" + host + "\": " + ip.error().text);
    return Address{*ip, static_cast<std::uint16_t>(p)};
}

}  // namespace

Result<std::unique_ptr<Server>> Server::open(const Options& options) {
    auto io = EndpointIo::open();
    if (!io) return std::unexpected(io.error());
    std::unique_ptr<Server> s(new Server(options, std::move(*io)));
    auto udp = options.udp;
    if (udp.empty() && !options.pty && options.serial.empty()) udp.push_back("127.0.0.1:4001");
    for (std::size_t i = 0; i < udp.size(); ++i)
        if (auto r = s->openUdp(udp[i], i == 0 ? options.count : 1); !r)
            return fail(r.error().text);
    if (options.pty)
        if (auto r = s->openPty(); !r) return fail(r.error().text);
    for (const auto& name : options.serial)
        if (auto r = s->openSerial(name); !r) return fail(r.error().text);
    return s;
}

Server::~Server() = default;

void Server::addEndpoint(bool serial, EndpointIo::Id io, std::string name) {
    Endpoint e;
    e.serial = serial;
    e.io = io;
    e.name = std::move(name);
    e.index = static_cast<int>(endpoints_.size());
    endpoints_.push_back(std::move(e));
}

Status Server::openUdp(const std::string& hostPort, int count) {
    auto first = resolve(*io_, hostPort);
    if (!first) return fail(first.error().text);
    // Binds `count` consecutive ports from `base`; on a taken port, tells which one and why.
    auto bindRun = [&](int base, int& takenAt, std::string& why) -> std::vector<EndpointIo::Id> {
        std::vector<EndpointIo::Id> ids;
        Address a = *first;
        for (int i = 0; i < count; ++i) {
            a.port = static_cast<std::uint16_t>(base + i);
            auto id = io_->bindUdp(a);
            if (!id) {
                takenAt = base + i;
                why = id.error().text;
                for (auto taken : ids) io_->release(taken);
                return {};
            }
            ids.push_back(*id);
        }
        return ids;
    };
    std::vector<EndpointIo::Id> ids;
    std::string why;
    if (first->port != 0) {
        int base = first->port, takenAt = 0;
        if (base + count - 1 > 65535) return fail("bind " + hostPort + ": ports past 65535");
        ids = bindRun(base, takenAt, why);
        if (ids.empty()) return fail("bind port " + std::to_string(takenAt) + ": " + why);
    } else if (count == 1) {
        auto id = io_->bindUdp(*first);
        if (!id) return fail("bind " + hostPort + ": " + id.error().text);
        ids.push_back(*id);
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
        int base =
            kLow + static_cast<int>(static_cast<long long>(io_->processNumber()) * 7919 % starts);
        // Every base at most once: from the start up, then around from the bottom.
        for (int scanned = 0; ids.empty() && scanned <= high - kLow;) {
            int takenAt = base;
            ids = bindRun(base, takenAt, why);
            int next = takenAt + 1;
            scanned += next - base;
            base = next > high ? kLow : next;
        }
        if (ids.empty())
            return fail("no " + std::to_string(count) + " consecutive free ports for " + hostPort);
    }
    for (auto id : ids) addEndpoint(false, id, show(io_->boundAddress(id)));
    return {};
}

Status Server::openPty() {
    std::string path;
    auto id = io_->openPseudoTerminal(path);
    if (!id) return std::unexpected(id.error());
    addEndpoint(true, *id, path);
    return {};
}

Status Server::openSerial(const std::string& name) {
    auto id = io_->openSerial(name);
    if (!id) return std::unexpected(id.error());
    addEndpoint(true, *id, name);
    return {};
}

std::vector<std::string> Server::endpointLines() const {
    std::vector<std::string> out;
    for (const auto& e : endpoints_) out.push_back((e.serial ? "serial " : "udp ") + e.name);
    return out;
}

void Server::watch(std::size_t e, bool write) {
    auto& ep = endpoints_[e];
    if (ep.wantWrite != write) io_->watchOutput(ep.io, write);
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

Status Server::run() {
    // Endpoints by their EndpointIo id.
    std::vector<std::size_t> byIo;
    for (std::size_t e = 0; e < endpoints_.size(); ++e) {
        if (byIo.size() <= endpoints_[e].io) byIo.resize(endpoints_[e].io + 1, endpoints_.size());
        byIo[endpoints_[e].io] = e;
    }
    for (;;) {
        auto wake = io_->wait(timeoutMs(Clock::now()));
        if (!wake) return std::unexpected(wake.error());
        if (wake->stop) return {};
        for (const auto& ready : wake->ready) {
            if (ready.id >= byIo.size() || byIo[ready.id] >= endpoints_.size()) continue;
            const std::size_t e = byIo[ready.id];
            if (endpoints_[e].serial) {
                if (ready.input) readSerial(e);
                if (ready.output) {
                    watch(e, false);
                    flushSerial(e, Clock::now());
                }
            } else {
                readUdp(e);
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
        auto got = io_->receiveFrom(endpoints_[e].io, buf);
        if (!got) {
            std::fprintf(stderr, "quorvel-sim: %s\n", got.error().text.c_str());
            return;
        }
        if (!*got) return;
        handle(e, bytex::ByteView(buf, (*got)->size), &(*got)->from);
    }
}

void Server::readSerial(std::size_t e) {
    std::uint8_t buf[4096];
    for (;;) {
        auto n = io_->readSerial(endpoints_[e].io, buf);
        if (!n || *n == 0) break;
        auto& in = endpoints_[e].input;
        in.insert(in.end(), buf, buf + *n);
    }
    takeSerialFrames(endpoints_[e].input,
                     [this, e](bytex::ByteView frame) { handle(e, frame, nullptr); });
}

void Server::handle(std::size_t e, bytex::ByteView wire, const Address* peer) {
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
        if (auto sent = io_->sendTo(ep.io, p.wire, p.peer); !sent)
            std::fprintf(stderr, "quorvel-sim: %s\n", sent.error().text.c_str());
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
        auto n = io_->writeSerial(ep.io, bytex::ByteView(buf, take));
        if (!n) {
            std::fprintf(stderr, "quorvel-sim: write %s: %s\n", ep.name.c_str(),
                         n.error().text.c_str());
            ep.output.clear();
            return;
        }
        if (*n == 0) {
            watch(e, true);
            return;
        }
        ep.output.erase(ep.output.begin(), ep.output.begin() + static_cast<std::ptrdiff_t>(*n));
        ep.paceSent += *n;
    }
}

}  // namespace quorvel::sim
