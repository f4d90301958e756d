/*
 * Receives UDP datagrams on a background thread, decodes and records each request, and sends back
 * what an answer function makes of it. The constructor binds the socket before it starts the
 * thread, and the destructor joins the thread before it closes the socket. The test thread and the
 * peer thread share the recorded requests under one mutex and the stored values of Objects under
 * another. The function from Objects::answer() points back at its Objects, which must therefore
 * outlive the Peer.
 */
#include "support/peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::test {

Peer::Peer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind");
    // The port was left 0, so bind picked a free one; it is read back here.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // recvfrom gives up after 50 ms, which lets run() look at stop_ even when no datagram comes.
    timeval tv{0, 50'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
}

// run() uses fd_ until its loop ends, so the join has to come before the close.
Peer::~Peer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<framex::FrameModel> Peer::requests() const {
    std::lock_guard lock(m_);
    return requests_;
}

void Peer::run() {
    std::uint8_t buf[2048];
    while (!stop_) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        auto n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        auto frame = kv4590::escape(bytex::ByteView(buf, static_cast<std::size_t>(n)), false);
        auto request = framex::Frames2Struct(frame);
        if (!request) continue;
        {
            // The request is recorded before it is answered, so a test that has seen the reply
            // finds it in requests(). The lock ends before answer_ runs, which may therefore call
            // requests() itself.
            std::lock_guard lock(m_);
            requests_.push_back(*request);
        }
        auto out = answer_(*request);
        if (!out) continue;
        // Short datagrams are sent as they are; frames are stuffed as on the line.
        auto wire = out->size() >= framex::kMinFrameSize ? kv4590::escape(*out, true) : *out;
        ::sendto(fd_, wire.data(), wire.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

bytex::Bytes reply(const framex::FrameModel& request, std::optional<std::uint8_t> frameType,
                   const std::function<bytex::Bytes(const framex::FrameData&)>& value) {
    // Starting from a copy keeps the request's header fields and items; without `value` the items
    // keep the request's own values too.
    framex::FrameModel r = request;
    r.FrameType =
        frameType ? *frameType
                  : (request.FrameType == framex::kQuery ? framex::kQueryReply : framex::kSetReply);
    if (value)
        for (auto& d : r.Data) d.ItemValue = value(d);
    return r.ToByte();
}

std::string addressOf(const framex::FrameData& item) {
    return std::to_string(item.DataType) + "." + std::to_string(item.ObjID) + "." +
           std::to_string(item.PropertyID) + "." + std::to_string(item.ItemID);
}

std::vector<std::string> addressesOf(const std::vector<framex::FrameData>& items) {
    std::vector<std::string> out;
    for (const auto& d : items) out.push_back(addressOf(d));
    return out;
}

std::vector<std::string> itemsOf(const framex::FrameModel& frame) {
    std::vector<std::string> out;
    for (const auto& d : frame.Data) out.push_back(addressOf(d) + "=" + bytex::hex(d.ItemValue));
    return out;
}

Peer::Answer Objects::answer() {
    return [this](const framex::FrameModel& req) -> std::optional<bytex::Bytes> {
        std::lock_guard lock(m);
        // The items are all checked before one is stored, so a set refused for its second item
        // leaves the first unchanged as well.
        for (const auto& d : req.Data)
            if (addressOf(d) == refuse)
                return reply(
                    req, req.FrameType == framex::kQuery ? framex::kQueryError : framex::kSetError);
        if (req.FrameType == framex::kSet)
            for (const auto& d : req.Data) values[addressOf(d)] = d.ItemValue;
        // A set's values are already stored at this point, so its reply carries them back.
        return reply(req, std::nullopt, [this](const framex::FrameData& d) {
            auto it = values.find(addressOf(d));
            return it == values.end() ? bytex::Bytes{} : it->second;
        });
    };
}

bytex::Bytes Objects::at(const std::string& address) {
    std::lock_guard lock(m);
    // An address not yet there gets an empty entry, which a query answers just as it answers a
    // missing one.
    return values[address];
}

void Objects::refuseAt(std::string address) {
    std::lock_guard lock(m);
    refuse = std::move(address);
}

void Objects::put(const std::string& address, bytex::Bytes value) {
    std::lock_guard lock(m);
    values[address] = std::move(value);
}

std::vector<std::string> addressesOf(const std::vector<framex::FrameModel>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        // A request without items gives an empty string, so entry i still belongs to request i.
        std::string s;
        for (const auto& d : r.Data) s += (s.empty() ? "" : " ") + addressOf(d);
        out.push_back(s);
    }
    return out;
}

framex::FrameData dataItem(std::uint8_t dataType, std::uint8_t obj, std::uint8_t attribute,
                           std::uint8_t element, bytex::Bytes value) {
    framex::FrameData d;
    d.DataType = dataType;
    d.ObjID = obj;
    d.PropertyID = attribute;
    d.ItemID = element;
    d.ItemValue = std::move(value);
    return d;
}

}  // namespace quorvel::test
