/*
 * Answers the pages' questions about a controller's trace ring, numbering two rows for each
 * exchange. Every method first finds the client by id, and a controller without a traced one
 * yields an empty listing, a null or an error. TraceRows turns exchange numbers into row numbers,
 * and TraceFrame halves a row number to get back to its exchange.
 */
#include "operation/trace_methods.hpp"

#include "operation/history.hpp"
#include "operation/operation.hpp"
#include "platform/files.hpp"
#include "signal/2017/kv4590/trace.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::operation {

namespace {

// Null when there is no client or it is of another kind. The shared pointer keeps the client alive
// while the caller reads its trace.
std::shared_ptr<kv4590::UdpClient> traced(Operation& operation, std::int64_t id) {
    return std::dynamic_pointer_cast<kv4590::UdpClient>(operation.client(id));
}

}  // namespace

nlohmann::json TraceMethods::TraceRows(std::int64_t id, std::int64_t after) {
    nlohmann::json out{{"rows", nlohmann::json::array()},
                       {"last", 0},
                       {"counts", kv4590::TraceRing(1).counts()},
                       {"capacity", kv4590::kTraceExchanges}};
    auto client = traced(operation_, id);
    if (!client) return out;
    const auto& ring = client->trace();
    // Rows are numbered 2·exchange (request) and 2·exchange+1 (reply).
    const std::uint64_t afterExchange = after < 2 ? 0 : static_cast<std::uint64_t>(after) / 2 - 1;
    auto fresh = ring.since(afterExchange);
    out["counts"] = ring.counts();
    out["capacity"] = ring.capacity();
    auto& rows = out["rows"];
    for (const auto& e : fresh) {
        for (bool reply : {false, true}) {
            auto seq = static_cast<std::int64_t>(e.seq * 2 + (reply ? 1 : 0));
            if (seq <= after) continue;
            rows.push_back(
                kv4590::frameRow(e, reply, kv4590::viewFrame(reply ? e.received : e.sent)));
        }
    }
    // From the same copy as the rows: an exchange committed meanwhile comes with the next call.
    out["last"] = fresh.empty() ? std::max<std::int64_t>(after, 0)
                                : static_cast<std::int64_t>(fresh.back().seq * 2 + 1);
    return out;
}

nlohmann::json TraceMethods::TraceFrame(std::int64_t id, std::int64_t seq) {
    auto client = traced(operation_, id);
    // Numbering starts at row 2, and this also keeps negative numbers out of the unsigned cast.
    if (!client || seq < 2) return nullptr;
    auto e = client->trace().at(static_cast<std::uint64_t>(seq) / 2);
    if (!e) return nullptr;
    const bool reply = seq % 2 == 1;
    return kv4590::frameDetail(*e, reply, kv4590::viewFrame(reply ? e->received : e->sent));
}

Result<std::int64_t> TraceMethods::SaveTrace(std::int64_t id, std::string path) {
    // Settled first, so that a wrong file name fails before anything is looked up or written.
    auto format = kv4590::traceFormatOf(path);
    if (!format) return fail("a trace file name ends in .pcap or .jsonl");
    auto client = traced(operation_, id);
    if (!client) return fail("this controller has no link to trace");
    const auto& ring = client->trace();
    auto count = ring.since(0).size();
    if (auto written =
            writeFileReplacing(platform::pathFromUtf8(path), kv4590::exportTrace(ring, *format));
        !written)
        return std::unexpected(written.error());
    return static_cast<std::int64_t>(count);
}

}  // namespace quorvel::operation
