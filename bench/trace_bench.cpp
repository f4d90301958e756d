// What the protocol trace adds to one exchange: the recording of a request and its reply into a
// full ring (the steady state), next to the encode and decode that every exchange does anyway.
#include <benchmark/benchmark.h>

#include "signal/2017/framex/stuffing.hpp"
#include "signal/2017/kv4590/request.hpp"
#include "signal/2017/kv4590/trace.hpp"

namespace {

using namespace quorvel;

bytex::Bytes planReply() {
    return framex::escape(
        kv4590::buildRequest({0, 0, 0, 2}, framex::kQueryReply,
                             {kv4590::setItem({9, 2, 7, 1}, bytex::Bytes(32, 0x1E))})
            .ToByte(),
        true);
}

void BM_RecordExchange(benchmark::State& state) {
    kv4590::TraceRing ring;
    auto request = framex::escape(
        kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({9, 2, 7, 1})})
            .ToByte(),
        true);
    auto reply = planReply();
    kv4590::TraceOperation label("ReadPlan_4590");
    for (int i = 0; i < 2000; ++i) {  // fill the ring first
        kv4590::TraceScope scope(ring, false);
        ring.sent(request, {});
        ring.received(reply);
    }
    for (auto _ : state) {
        kv4590::TraceScope scope(ring, false);
        ring.sent(request, {});
        ring.received(reply);
    }
}
BENCHMARK(BM_RecordExchange);

void BM_EncodeAndDecodeExchange(benchmark::State& state) {
    auto reply = planReply();
    for (auto _ : state) {
        auto request =
            kv4590::buildRequest({0, 0, 0, 2}, framex::kQuery, {kv4590::queryItem({9, 2, 7, 1})})
                .ToByte();
        auto stuffed = framex::escape(request, true);
        benchmark::DoNotOptimize(stuffed);
        benchmark::DoNotOptimize(framex::Frames2Struct(framex::escape(reply, false)));
    }
}
BENCHMARK(BM_EncodeAndDecodeExchange);

}  // namespace

BENCHMARK_MAIN();
