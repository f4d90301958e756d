#include "controller.hpp"

#include <algorithm>
#include <cstdio>

#include "signal/2017/framex/crc.hpp"
#include "signal/2017/framex/frame.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::sim {

namespace {

using framex::FrameData;
using framex::FrameModel;

Key keyOf(const FrameData& d) {
    return Key{d.DataType, d.ObjID, d.PropertyID, d.ItemID};
}

FrameData itemOf(Key k, bytex::Bytes value = {}) {
    FrameData d;
    d.DataType = k.type;
    d.ObjID = k.obj;
    d.PropertyID = k.prop;
    d.ItemID = k.item;
    d.ItemValue = std::move(value);
    return d;
}

FrameModel replyTo(const FrameModel& req, std::uint8_t type, std::vector<FrameData> items) {
    FrameModel f;
    f.Version = {0, 0};
    f.HostID = 1;
    f.TscID = req.TscID;
    f.IntersectionID = 1;
    f.FrameIndex = req.FrameIndex;
    f.FrameType = type;
    f.Data = std::move(items);
    return f;
}

// An error reply carries the asked items without values.
bytex::Bytes errorReply(const FrameModel& req, std::uint8_t type) {
    std::vector<FrameData> items;
    for (const auto& d : req.Data) items.push_back(itemOf(keyOf(d)));
    return replyTo(req, type, std::move(items)).ToByte();
}

// The run state of an element answers with its mode, plan and stage (attributes 2, 3, 4)
// whichever of them is asked.
Key widen(Key k) {
    if (k.type == 13 && k.obj == 2 && k.prop == 2) k.prop = 0;
    return k;
}

std::size_t wireSize(bytex::ByteView frame) {
    return framex::escape(frame, true).size();
}

void warnf(const char* what, Key k) {
    std::fprintf(stderr, "quorvel-sim: %s %u.%u.%u.%u\n", what, k.type, k.obj, k.prop, k.item);
}

}  // namespace

Controller::Controller(int index, std::chrono::seconds clockOffset)
    : running_(store_, clockOffset) {
    for (auto& [family, seed] : seeders()) {
        (void)family;
        seed(store_, index);
    }
    // The registry reads the software version first of all; a controller always has one.
    if (!store_.has(Key{1, 2, 0, 0})) store_.put(Key{1, 2, 0, 0}, {0x01, 0x02, 0x00, 0x00});
    running_.start(std::chrono::steady_clock::now());
}

bytex::Bytes heartbeatReply(bytex::ByteView request) {
    bytex::Bytes f = {0x7E, 0x00, 0x0C, 0x00, 0x00, 0x01, 0, 0, 0, 1, 0x01, 0x00, 0x70};
    if (request.size() >= 12) {
        for (int i = 0; i < 4; ++i) f[6 + i] = request[6 + i];
        f[11] = request[11];
    }
    auto crc = framex::crc16(bytex::ByteView(f).subspan(1));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc));
    f.push_back(0x7D);
    return f;
}

std::optional<Answer> Controller::answer(bytex::ByteView request, const Faults& faults) {
    // The heartbeat frame has no item count, so the codec does not take it; its CRC still holds.
    if (request.size() >= 16 && request[12] == framex::kHeartbeat && framex::FrameCheck(request))
        return Answer{heartbeatReply(request), true};
    auto req = framex::Frames2Struct(request);
    if (!req) return std::nullopt;
    switch (req->FrameType) {
        case framex::kHeartbeat:
            return Answer{heartbeatReply(request), true};
        case framex::kQuery:
            return Answer{answerQuery(*req, faults)};
        case framex::kSet:
            return Answer{answerSet(*req, faults)};
        default:
            std::fprintf(stderr, "quorvel-sim: frame type %02X not answered\n", req->FrameType);
            return std::nullopt;
    }
}

bytex::Bytes Controller::answerQuery(const FrameModel& req, const Faults& faults) {
    if (faults.errorReplies) return errorReply(req, framex::kQueryError);
    for (const auto& d : req.Data)
        if (faults.refuses(keyOf(d))) return errorReply(req, framex::kQueryError);
    if (faults.maxItems != 0 && req.Data.size() > faults.maxItems)
        return errorReply(req, framex::kQueryError);

    // The live objects are worked out from the clock only when a query asks for one of them,
    // so configuration reads cost no more than a store lookup.
    auto live = [](const FrameData& d) {
        return d.DataType == 203 || d.DataType == 13 || (d.DataType == 3 && d.ObjID == 3) ||
               (d.DataType == 6 && d.ObjID == 3);
    };
    if (std::any_of(req.Data.begin(), req.Data.end(), live))
        running_.refresh(std::chrono::steady_clock::now());
    std::vector<FrameData> items;
    for (const auto& d : req.Data) {
        auto found = store_.match(widen(keyOf(d)));
        if (found.empty()) {
            warnf("unknown object", keyOf(d));
            return errorReply(req, framex::kQueryError);
        }
        for (auto& [k, v] : found) items.push_back(itemOf(k, std::move(v)));
    }
    // A reply longer than one read of the client would be cut on its way; leave out the last
    // items instead, so what arrives is a whole frame.
    const std::size_t asked = items.size();
    if (items.size() > framex::kMaxItems) items.resize(framex::kMaxItems);
    auto frame = replyTo(req, framex::kQueryReply, items).ToByte();
    while (!items.empty() && wireSize(frame) > kMaxReplyOnWire) {
        items.pop_back();
        frame = replyTo(req, framex::kQueryReply, items).ToByte();
    }
    if (items.size() < asked)
        std::fprintf(stderr, "quorvel-sim: reply cut to %zu of %zu items to fit one read\n",
                     items.size(), asked);
    return frame;
}

bytex::Bytes Controller::answerSet(const FrameModel& req, const Faults& faults) {
    if (faults.errorReplies) return errorReply(req, framex::kSetError);
    const auto now = std::chrono::steady_clock::now();
    running_.refresh(now);
    // All or nothing: every item is checked before any is stored.
    for (const auto& d : req.Data) {
        const Key k = keyOf(d);
        if (faults.refusesSet(k)) return errorReply(req, framex::kSetError);
        auto stored = store_.get(k);
        if (!stored) {
            warnf("set of unknown object", k);
            return errorReply(req, framex::kSetError);
        }
        if (!stored->empty() && stored->size() != d.ItemValue.size()) {
            std::fprintf(stderr, "quorvel-sim: set of %u.%u.%u.%u with %zu bytes, object has %zu\n",
                         k.type, k.obj, k.prop, k.item, d.ItemValue.size(), stored->size());
            return errorReply(req, framex::kSetError);
        }
        if (!running_.accepts(k, d.ItemValue)) {
            warnf("value refused for", k);
            return errorReply(req, framex::kSetError);
        }
    }
    std::vector<FrameData> items;
    for (const auto& d : req.Data) {
        const Key k = keyOf(d);
        store_.put(k, d.ItemValue);
        running_.applied(k, d.ItemValue, now);
        items.push_back(itemOf(k));
    }
    return replyTo(req, framex::kSetReply, std::move(items)).ToByte();
}

}  // namespace quorvel::sim
