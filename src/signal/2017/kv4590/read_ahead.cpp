#include "signal/2017/kv4590/read_ahead.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <string>

namespace quorvel::kv4590 {

namespace {

struct Answer {
    Address asked;
    std::vector<framex::FrameData> items;
};

struct LinkAhead {
    framex::FrameModel reply;  // the header every answer is given with
    std::vector<Answer> answers;
};

// Per thread, like the scopes: the links read ahead in the current scope.
struct AheadState {
    unsigned scope = 0;
    bool valid = false;
    std::map<std::string, LinkAhead> links;
};
thread_local AheadState state;

AheadState& current() {
    if (!state.valid || state.scope != signal::ManyItemReads::scope()) {
        state.links.clear();
        state.scope = signal::ManyItemReads::scope();
        state.valid = true;
    }
    return state;
}

bool same(Address a, Address b) {
    return a.DataType == b.DataType && a.ObjID == b.ObjID && a.PropertyID == b.PropertyID &&
           a.ItemID == b.ItemID;
}

// The next frame's items from `first`: as many as keep the request and the expected reply
// within a many-item frame.
std::size_t aheadBatchEnd(const UdpClient& client, const std::vector<AheadItem>& list,
                          std::size_t first) {
    const std::size_t requestItems =
        (manyItemRequestBytes(client) - kFrameOverheadBytes) / kItemHeaderBytes;
    std::size_t replyBytes = kFrameOverheadBytes;
    std::size_t end = first;
    while (end < list.size() && end - first < std::min(requestItems, framex::kMaxItems)) {
        const std::size_t more = kItemHeaderBytes + list[end].valueBytes;
        if (end > first && replyBytes + more > kManyItemFrameBytes) break;
        replyBytes += more;
        ++end;
    }
    return end;
}

// Asks `list` in as few frames as fit; false when reading ahead ends here (a reply that did
// not decode, or a controller that does not answer many-item queries).
Result<bool> readRound(UdpClient& client, const std::vector<AheadItem>& list, LinkAhead& out) {
    for (std::size_t first = 0; first < list.size();) {
        const std::size_t end = aheadBatchEnd(client, list, first);
        std::vector<Address> asked;
        std::vector<framex::FrameData> items;
        for (std::size_t i = first; i < end; ++i) {
            asked.push_back(list[i].at);
            items.push_back(queryItem(list[i].at));
        }
        auto reply = transact(client, framex::kQuery, std::move(items));
        if (!reply) return std::unexpected(reply.error());
        if (!*reply) {
            // Longer than guessed, or garbled: what is left goes one frame each.
            SPDLOG_DEBUG("{}: a read-ahead reply did not decode; reading on one frame each",
                         client.Addr);
            return false;
        }
        std::optional<std::vector<std::vector<framex::FrameData>>> sorted;
        if (passes(ReplyTest::StrictQuery, *reply))
            sorted = sortByAddress(std::move((*reply)->Data), asked.data(), asked.size());
        if (!sorted) {
            SPDLOG_WARN("{} does not answer many-item queries; asking one item a frame",
                        client.Addr);
            askOneItemAFrame(client);
            return false;
        }
        (*reply)->Data.clear();
        out.reply = std::move(**reply);
        for (std::size_t i = 0; i < asked.size(); ++i)
            out.answers.push_back({asked[i], std::move((*sorted)[i])});
        first = end;
    }
    return true;
}

Status readAhead(UdpClient& client, LinkAhead& out) {
    if (asksOneItemAFrame(client)) return {};
    auto more = readRound(client, configurationReadAhead(), out);
    if (!more || !*more) return more ? Status{} : std::unexpected(more.error());
    const AnswerOf answered = [&](Address a) -> const std::vector<framex::FrameData>* {
        for (const auto& x : out.answers)
            if (same(x.asked, a)) return &x.items;
        return nullptr;
    };
    if (auto r = readRound(client, detectorConfigReadAhead(answered), out); !r)
        return std::unexpected(r.error());
    return {};
}

void append(std::vector<AheadItem>& to, std::vector<AheadItem> more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

std::vector<AheadItem> configurationReadAhead() {
    std::vector<AheadItem> all = identityReadAhead();
    append(all, lampReadAhead());
    append(all, phaseReadAhead());
    append(all, detectorReadAhead());
    append(all, countdownReadAhead());
    return all;
}

Result<std::optional<framex::FrameModel>> answerAhead(UdpClient& client,
                                                      const std::vector<Address>& addresses) {
    auto& links = current().links;
    auto [link, first] = links.try_emplace(client.Addr);
    if (first)
        if (auto r = readAhead(client, link->second); !r) {
            links.erase(link);
            return std::unexpected(r.error());
        }
    auto& answers = link->second.answers;
    std::vector<std::vector<Answer>::iterator> found;
    for (auto a : addresses) {
        auto it = std::find_if(answers.begin(), answers.end(),
                               [&](const Answer& x) { return same(x.asked, a); });
        if (it == answers.end()) return std::optional<framex::FrameModel>{};
        found.push_back(it);
    }
    framex::FrameModel reply = link->second.reply;
    for (auto it : found)
        for (auto& item : it->items) reply.Data.push_back(std::move(item));
    std::sort(found.begin(), found.end(), std::greater<>());
    for (auto it : found) answers.erase(it);
    return std::optional(std::move(reply));
}

void forgetAhead(const UdpClient& client) {
    auto& links = current().links;
    if (auto it = links.find(client.Addr); it != links.end()) it->second.answers.clear();
}

}  // namespace quorvel::kv4590
