// Encode and decode throughput of typical frames.
#include <benchmark/benchmark.h>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/udp_client.hpp"

namespace {

using namespace quorvel;

// A one-item query (most requests) and a 16-item reply with 16-byte values (a plan read).
framex::FrameModel query() {
    return kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({9, 2, 6, 1})});
}

framex::FrameModel reply() {
    std::vector<framex::FrameData> items;
    for (std::uint8_t i = 1; i <= 16; ++i)
        items.push_back(
            kv4590::setItem({9, 2, 7, i}, bytex::Bytes(16, static_cast<std::uint8_t>(i * 7))));
    return kv4590::buildRequest({0, 0, 0, 2}, framex::kQueryReply, std::move(items));
}

// Times serialising and escaping together; the rate counts the escaped bytes, as BM_Decode's does,
// so the two compare.
void BM_Encode(benchmark::State& state, framex::FrameModel f) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto b = kv4590::escape(f.ToByte(), true);
        bytes += b.size();
        benchmark::DoNotOptimize(b);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Decode(benchmark::State& state, framex::FrameModel f) {
    // Built once before the loop, so that only unescaping and parsing are timed.
    const auto wire = kv4590::escape(f.ToByte(), true);
    for (auto _ : state) {
        auto d = framex::Frames2Struct(kv4590::escape(wire, false));
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

// The first `query` is just the label in the benchmark's name; the call `query()` builds the frame
// before the timed loop starts.
BENCHMARK_CAPTURE(BM_Encode, query, query());
BENCHMARK_CAPTURE(BM_Encode, plan_reply, reply());
BENCHMARK_CAPTURE(BM_Decode, query, query());
BENCHMARK_CAPTURE(BM_Decode, plan_reply, reply());

}  // namespace

BENCHMARK_MAIN();
