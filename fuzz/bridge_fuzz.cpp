// Arbitrary call arguments through the bridge: the call's decoding as both transports do it
// (decodeCall, with its nesting bound) and every bound method's conversions in the method table,
// on a registry that holds clients. Each client's link is in memory
// and answered by a simulated controller in the same process, so reads bring back real records
// and writes go through every converter, and no input ever reaches a real port or address.
//
// Input: the first byte picks the method (by its place in the table), the rest is the JSON text
// of the arguments, sent in a call's body as a page sends it.
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/app_methods.hpp"
#include "bridge/method_table.hpp"
#include "operation/operation.hpp"
#include "signal/2017/framex/stuffing.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "sim/controller.hpp"

namespace {

using namespace quorvel;

// A datagram link whose peer is a simulated controller: each request is answered at once.
class SimulatedLink final : public kv4590::Link {
  public:
    Status send(bytex::ByteView wire) override {
        if (auto a = controller_.answer(framex::escape(wire, false), faults_))
            replies_.push_back(faults_.onWire(a->frame, true));
        return {};
    }
    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds) override {
        if (replies_.empty()) return fail("i/o timeout");
        auto reply = std::move(replies_.front());
        replies_.pop_front();
        auto n = std::min(buffer.size(), reply.size());
        std::copy_n(reply.begin(), n, buffer.begin());
        return n;
    }
    std::vector<bytex::Bytes> drain() override {
        std::vector<bytex::Bytes> old(replies_.begin(), replies_.end());
        replies_.clear();
        return old;
    }
    void close() override {}

  private:
    sim::Controller controller_{0, std::chrono::seconds(0)};
    sim::Faults faults_;
    std::deque<bytex::Bytes> replies_;
};

// The registry with its two controllers (ids 2 and 3) and the table bound to it.
struct World {
    explicit World(const std::filesystem::path& history) : op(history) {
        op.setClientMaker([](operation::SignalInfo& record) {
            using Made = Result<std::shared_ptr<signal::Client>>;
            if (record.Model == operation::kModelUdp)
                record.Address = record.Ip + ":" + std::to_string(record.Port);
            if (record.Model != operation::kModelUdp && record.Model != operation::kModelSerial)
                return Made(std::shared_ptr<signal::Client>());
            // Datagram exchanges for both models: a serial exchange waits 200 ms by design.
            return Made(std::make_shared<kv4590::UdpClient>(record.ID, record.Address, 2,
                                                            std::make_unique<SimulatedLink>()));
        });
        bridge::registerMethods(table, op, app);
        names = table.names();
        operation::SignalInfo udp;
        udp.Name = "udp";
        udp.Model = operation::kModelUdp;
        udp.Ip = "127.0.0.1";
        udp.Port = 4001;
        op.Add(udp);
        operation::SignalInfo serial;
        serial.Name = "serial";
        serial.Model = operation::kModelSerial;
        serial.Address = "/dev/ttyFUZZ0";
        op.Add(serial);
    }
    // Whether an input changed which controllers are registered.
    bool changed() {
        auto list = op.Get();
        return list.size() != 2 || list[0].ID != 2 || list[1].ID != 3;
    }

    operation::Operation op;
    bridge::App app{bridge::publishTo(op)};
    bridge::MethodTable table;
    std::vector<std::string> names;
};

std::filesystem::path historyFile;
World* world = nullptr;

// Seeds for a corpus: every method on each controller with a few plain arguments, and every
// write with the record its read gives back, so that the run starts from calls a page makes.
void writeSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    int count = 0;
    auto seed = [&](std::size_t method, const nlohmann::json& args) {
        std::string body = std::string(1, static_cast<char>(method)) + args.dump();
        std::FILE* f = std::fopen((dir / ("seed-" + std::to_string(count++))).c_str(), "wb");
        if (!f) return;
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    };
    const auto& names = world->names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const char* args : {"[2]", "[3]", "[2, 0]", "[2, 1]", "[2, 1, 8]", "[3, 0, 1]"})
            seed(i, nlohmann::json::parse(args));
        const std::string read = names[i];
        auto at = read.find(".Read");
        if (at == std::string::npos) continue;
        std::string write = read;
        write.replace(at, 5, ".Write");
        auto w = std::find(names.begin(), names.end(), write);
        if (w == names.end()) continue;
        for (const char* args : {"[2]", "[2, 1]"}) {
            auto r = world->table.call(read, nlohmann::json::parse(args));
            if (r.kind == bridge::CallResult::Kind::Ok)
                seed(static_cast<std::size_t>(w - names.begin()), {2, r.value});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    // The registry writes its history file on every add and delete: keep it in memory.
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string dir = base + "/quorvel-bridge-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) return 0;
    historyFile = std::filesystem::path(dir) / "history.yaml";
    world = new World(historyFile);
    if (const char* seeds = std::getenv("QUORVEL_FUZZ_SEEDS")) writeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!world || size < 1) return 0;
    const std::string& name = world->names[data[0] % world->names.size()];
    const std::string body = "{\"name\":" + nlohmann::json(name).dump() + ",\"args\":" +
                             std::string(reinterpret_cast<const char*>(data + 1), size - 1) + "}";
    auto call = bridge::decodeCall(body);
    if (!call) return 0;
    auto r = world->table.call(call->name, call->args);
    // The answer goes back to the page as JSON text.
    if (r.kind == bridge::CallResult::Kind::Ok)
        (void)r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The next input starts from the same two controllers.
    if (world->changed()) {
        delete world;
        world = new World(historyFile);
    }
    return 0;
}
