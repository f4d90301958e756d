#pragma once
// A scripted controller on a real UDP socket: records every request it receives and answers
// each with whatever the test's answer function returns (or stays silent). For tests that must
// see the exact frames an operation sends and in which order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytex/bytex.hpp"
#include "signal/2017/framex/frame.hpp"

namespace quorvel::test {

class Peer {
  public:
    // Raw bytes to send back (unescaped; the peer stuffs them), or nothing to stay silent.
    using Answer = std::function<std::optional<bytex::Bytes>(const framex::FrameModel& request)>;

    explicit Peer(Answer answer);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // "127.0.0.1:PORT"
    const std::string& address() const { return address_; }
    std::vector<framex::FrameModel> requests() const;

  private:
    void run();

    Answer answer_;
    int fd_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<framex::FrameModel> requests_;
    std::thread thread_;
};

// A controller's objects by address for a Peer: a query is answered with the stored value of
// each item (empty when none), a set stores its values. A request naming the address in
// `refuse` gets the error reply of its kind (0x21 or 0x41) and changes nothing.
struct Objects {
    std::map<std::string, bytex::Bytes> values;
    std::string refuse;
    std::mutex m;

    Peer::Answer answer();
    bytex::Bytes at(const std::string& address);
    void refuseAt(std::string address);
    void put(const std::string& address, bytex::Bytes value);
};

// The reply a well-behaved controller gives: frame type 0x20 to a query, 0x40 to a set, with
// the request's items (query items carry the values `value(item)` gives, empty by default).
bytex::Bytes reply(const framex::FrameModel& request,
                   std::optional<std::uint8_t> frameType = std::nullopt,
                   const std::function<bytex::Bytes(const framex::FrameData&)>& value = {});

// "A.B.C.D" of an item, for readable expectations.
std::string addressOf(const framex::FrameData& item);
// The addresses of the items, in order.
std::vector<std::string> addressesOf(const std::vector<framex::FrameData>& items);
// The items of one frame as "A.B.C.D=HEX VALUE", in order.
std::vector<std::string> itemsOf(const framex::FrameModel& frame);
// One entry per request: the addresses of its items joined by blanks.
std::vector<std::string> addressesOf(const std::vector<framex::FrameModel>& requests);
// An item as a reply carries it.
framex::FrameData dataItem(std::uint8_t dataType, std::uint8_t obj, std::uint8_t attribute,
                           std::uint8_t element, bytex::Bytes value = {});

}  // namespace quorvel::test
