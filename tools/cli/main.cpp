// quorvel-cli: runs one controller operation and prints its result as one line of JSON.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "fleet.hpp"
#include "logging/log.hpp"
#include "operation/history.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "signal/2017/kv4590/link.hpp"
#include "signal/2017/kv4590/trace.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "signal/json_call.hpp"
#include "snapshots.hpp"

namespace {

using quorvel::signal::Client;
using Runner = std::function<quorvel::signal::JsonCallOutcome(Client&, const nlohmann::json&)>;

template <class M>
std::pair<std::string, Runner> op(const char* name, M method) {
    return {name, [method](Client& c, const nlohmann::json& args) {
                return quorvel::signal::callWithJson(c, method, args);
            }};
}

// Every operation of the Client interface, one line each.
const std::map<std::string, Runner>& operations() {
    static const std::map<std::string, Runner> table{
        op("AppointPlan", &Client::AppointPlan),
        op("AppointRunModel", &Client::AppointRunModel),
        op("AppointStage", &Client::AppointStage),
        op("GpsTiming", &Client::GpsTiming),
        op("QuitAppoint", &Client::QuitAppoint),
        op("ReadClockSign", &Client::ReadClockSign),
        op("ReadCountDown", &Client::ReadCountDown),
        op("ReadCrossNum", &Client::ReadCrossNum),
        op("ReadDailyPlan", &Client::ReadDailyPlan),
        op("ReadDailyPlanNum", &Client::ReadDailyPlanNum),
        op("ReadDetectorConfig", &Client::ReadDetectorConfig),
        op("ReadDetectorData", &Client::ReadDetectorData),
        op("ReadDetectorNum", &Client::ReadDetectorNum),
        op("ReadDeviceID", &Client::ReadDeviceID),
        op("ReadDeviceNo", &Client::ReadDeviceNo),
        op("ReadDeviceVersion", &Client::ReadDeviceVersion),
        op("ReadEarlyEnd", &Client::ReadEarlyEnd),
        op("ReadExigenceConfig", &Client::ReadExigenceConfig),
        op("ReadFlashConfig", &Client::ReadFlashConfig),
        op("ReadGreenSeptum", &Client::ReadGreenSeptum),
        op("ReadIPV4", &Client::ReadIPV4),
        op("ReadInstallCross", &Client::ReadInstallCross),
        op("ReadJumperAddress", &Client::ReadJumperAddress),
        op("ReadLaterStart", &Client::ReadLaterStart),
        op("ReadLightingGroupConfig", &Client::ReadLightingGroupConfig),
        op("ReadLightingGroupControl", &Client::ReadLightingGroupControl),
        op("ReadLightingGroupNum", &Client::ReadLightingGroupNum),
        op("ReadLightingGroupState", &Client::ReadLightingGroupState),
        op("ReadParamDate", &Client::ReadParamDate),
        op("ReadPhaseConfig", &Client::ReadPhaseConfig),
        op("ReadPhaseConflict", &Client::ReadPhaseConflict),
        op("ReadPhaseControl", &Client::ReadPhaseControl),
        op("ReadPhaseLamp", &Client::ReadPhaseLamp),
        op("ReadPhaseNum", &Client::ReadPhaseNum),
        op("ReadPhaseStage", &Client::ReadPhaseStage),
        op("ReadPhaseStageControl", &Client::ReadPhaseStageControl),
        op("ReadPhaseStageNum", &Client::ReadPhaseStageNum),
        op("ReadPhaseStageStatus", &Client::ReadPhaseStageStatus),
        op("ReadPlan", &Client::ReadPlan),
        op("ReadPlanNum", &Client::ReadPlanNum),
        op("ReadPriorityConfig", &Client::ReadPriorityConfig),
        op("ReadProduct", &Client::ReadProduct),
        op("ReadProductDate", &Client::ReadProductDate),
        op("ReadRunning", &Client::ReadRunning),
        op("ReadSchedulingData", &Client::ReadSchedulingData),
        op("ReadSchedulingNum", &Client::ReadSchedulingNum),
        op("ReadScheme", &Client::ReadScheme),
        op("ReadTime", &Client::ReadTime),
        op("ReadTimeZone", &Client::ReadTimeZone),
        op("ReadUpperComputerIPV4", &Client::ReadUpperComputerIPV4),
        op("RunState", &Client::RunState),
        op("WriteCountDown", &Client::WriteCountDown),
        op("WriteCrossNum", &Client::WriteCrossNum),
        op("WriteDailyPlan", &Client::WriteDailyPlan),
        op("WriteDetectorConfig", &Client::WriteDetectorConfig),
        op("WriteDeviceID", &Client::WriteDeviceID),
        op("WriteEarlyEnd", &Client::WriteEarlyEnd),
        op("WriteExigenceConfig", &Client::WriteExigenceConfig),
        op("WriteFlashConfig", &Client::WriteFlashConfig),
        op("WriteGreenSeptum", &Client::WriteGreenSeptum),
        op("WriteIPV4", &Client::WriteIPV4),
        op("WriteInstallCross", &Client::WriteInstallCross),
        op("WriteJumperAddress", &Client::WriteJumperAddress),
        op("WriteLaterStart", &Client::WriteLaterStart),
        op("WriteLightingGroupConfig", &Client::WriteLightingGroupConfig),
        op("WriteLightingGroupControl", &Client::WriteLightingGroupControl),
        op("WriteLightingGroupState", &Client::WriteLightingGroupState),
        op("WriteParamDate", &Client::WriteParamDate),
        op("WritePhaseConfig", &Client::WritePhaseConfig),
        op("WritePhaseConflict", &Client::WritePhaseConflict),
        op("WritePhaseControl", &Client::WritePhaseControl),
        op("WritePhaseLamp", &Client::WritePhaseLamp),
        op("WritePhaseStage", &Client::WritePhaseStage),
        op("WritePhaseStageControl", &Client::WritePhaseStageControl),
        op("WritePlan", &Client::WritePlan),
        op("WritePriorityConfig", &Client::WritePriorityConfig),
        op("WriteSchedulingData", &Client::WriteSchedulingData),
        op("WriteScheme", &Client::WriteScheme),
        op("WriteTime", &Client::WriteTime),
        op("WriteTimeZone", &Client::WriteTimeZone),
        op("WriteUpperComputerIPV4", &Client::WriteUpperComputerIPV4),
    };
    return table;
}

constexpr const char* kUsage =
    "usage: quorvel-cli (--udp HOST:PORT | --serial PORT) [--id N] [-v] OPERATION [ARG ...]\n"
    "       quorvel-cli (--udp HOST:PORT | --serial PORT) [--id N] [-v] backup FILE\n"
    "       quorvel-cli [(--udp HOST:PORT | --serial PORT) [--id N]] [-v] diff FILE [FILE]\n"
    "       quorvel-cli (--udp HOST:PORT | --serial PORT) [--id N] [-v] restore [--with-identity]\n"
    "                   [--to-other] [--journal DIR] FILE\n"
    "       quorvel-cli [--id N] [--fixed-wait] [-v] fleet backup DIR TARGET...\n"
    "       quorvel-cli [--id N] [--fixed-wait] [-v] fleet diff DIR TARGET...\n"
    "       quorvel-cli [--id N] [--fixed-wait] [-v] fleet push SECTION SNAPSHOT TARGET...\n"
    "                   [--apply] [--stop-at-first-failure] [--journal DIR]\n"
    "       quorvel-cli --list-ports\n"
    "A TARGET is udp:HOST:PORT or serial:PORT; --history FILE stands for every controller\n"
    "of a history file. fleet prints one line per target: ok, failed, same, differs,\n"
    "missing or offline, the target, then details.\n"
    "--trace FILE.pcap or --trace FILE.jsonl (before the operation) records every frame\n"
    "exchanged: a pcap file that Wireshark opens, or one JSON object a frame.\n"
    "Each ARG is one JSON value, in the operation's argument order.\n"
    "--fixed-wait: over --serial, every exchange waits the fixed 200 ms before it reads\n"
    "(without it an exchange ends as soon as the reply frame is in).\n"
    "Operations: Heart (one beat: prints 1 or 0) and:\n";

// A command-line run keeps every frame it exchanged, not only the last 2000 exchanges.
constexpr std::size_t kWholeRun = 1'000'000;

int usage(const std::string& why) {
    if (!why.empty()) std::cerr << "quorvel-cli: " << why << "\n";
    std::cerr << kUsage;
    std::size_t column = 1;
    std::cerr << ' ';
    for (const auto& [name, run] : operations()) {
        if (column + name.size() > 78) {
            std::cerr << "\n ";
            column = 1;
        }
        std::cerr << ' ' << name;
        column += name.size() + 1;
    }
    std::cerr << "\n";
    return 2;
}

// Writes the frames of every client the run made; false (after saying why) when it could not.
bool writeTrace(const std::string& path,
                const std::vector<std::shared_ptr<quorvel::kv4590::UdpClient>>& clients) {
    if (path.empty()) return true;
    std::vector<quorvel::kv4590::TraceExchange> all;
    std::pair<std::string, std::string> ends;
    for (const auto& c : clients) {
        auto some = c->trace().since(0);
        all.insert(all.end(), some.begin(), some.end());
        if (ends.second.empty()) ends = c->trace().endpoints();
    }
    std::string text;
    if (*quorvel::kv4590::traceFormatOf(path) == quorvel::kv4590::TraceFormat::JsonLines) {
        text = quorvel::kv4590::toJsonLines(all);
    } else {
        auto bytes = quorvel::kv4590::toPcap(all, ends.first, ends.second);
        text.assign(bytes.begin(), bytes.end());
    }
    if (auto written =
            quorvel::operation::writeFileReplacing(quorvel::platform::pathFromUtf8(path), text);
        !written) {
        std::cerr << "trace " << path << ": " << written.error().text << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string udp, serial;
    long long id = 1;
    bool verbose = false;
    bool fixedWait = false;
    std::string tracePath;
    std::vector<std::shared_ptr<quorvel::kv4590::UdpClient>> traced;
    std::vector<std::string> rest;
    // UTF-8 whatever the system: on Windows the narrow arguments are in the ANSI code page,
    // which is not UTF-8 (so neither JSON nor a path we make) and loses what it cannot hold.
    const std::vector<std::string> argument = quorvel::platform::utf8Arguments(argc, argv);
    for (std::size_t i = 1; i < argument.size(); ++i) {
        std::string a = argument[i];
        auto value = [&](const char* flag) -> const char* {
            if (i + 1 >= argument.size()) return nullptr;
            (void)flag;
            return argument[++i].c_str();
        };
        if (!rest.empty()) {
            rest.push_back(a);
        } else if (a == "--list-ports") {
            for (const auto& name : quorvel::kv4590::listSerialPorts()) std::cout << name << "\n";
            return 0;
        } else if (a == "--udp" || a == "--serial") {
            const char* v = value(a.c_str());
            if (!v) return usage(a + " needs a value");
            (a == "--udp" ? udp : serial) = v;
        } else if (a == "--id") {
            const char* v = value("--id");
            char* end = nullptr;
            if (!v || (id = std::strtoll(v, &end, 10), *end != '\0') || id < 0 || id > 0xFFFFFFFFLL)
                return usage("--id needs a whole number from 0 to 4294967295");
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "--fixed-wait") {
            fixedWait = true;
        } else if (a == "--trace") {
            const char* v = value("--trace");
            if (!v || !quorvel::kv4590::traceFormatOf(v))
                return usage("--trace needs a file name ending in .pcap or .jsonl");
            tracePath = v;
        } else if (a == "-h" || a == "--help") {
            usage("");
            return 0;
        } else if (a.rfind("-", 0) == 0) {
            return usage("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (!udp.empty() && !serial.empty()) return usage("give exactly one of --udp and --serial");
    if (rest.empty()) return usage("no operation");
    const std::string name = rest.front();
    if (name == "fleet") {
        if (!udp.empty() || !serial.empty())
            return usage("fleet takes its targets after the command, not --udp or --serial");
        if (!tracePath.empty()) return usage("fleet does not record a trace");
        if (verbose)
            quorvel::logging::setupStderrLog();
        else
            spdlog::set_level(spdlog::level::off);
        FleetCommand cmd{{rest.begin() + 1, rest.end()}, id, fixedWait};
        if (auto problem = checkFleetCommand(cmd); !problem.empty()) return usage(problem);
        return runFleetCommand(cmd);
    }
    if (isSnapshotCommand(name)) {
        if (verbose)
            quorvel::logging::setupStderrLog();
        else
            spdlog::set_level(spdlog::level::off);
        SnapshotCommand cmd{name,
                            {rest.begin() + 1, rest.end()},
                            serial.empty() ? udp : serial,
                            !serial.empty(),
                            id,
                            fixedWait,
                            {}};
        if (auto problem = checkSnapshotCommand(cmd); !problem.empty()) return usage(problem);
        cmd.onClient = [&](const auto& c) { traced.push_back(c); };
        if (!tracePath.empty()) quorvel::kv4590::TraceRing::setDefaultCapacity(kWholeRun);
        int status = [&] {
            quorvel::kv4590::TraceOperation label(name);
            return runSnapshotCommand(cmd);
        }();
        if (!writeTrace(tracePath, traced)) return status == 0 ? 1 : status;
        return status;
    }
    if (udp.empty() == serial.empty()) return usage("give exactly one of --udp and --serial");
    auto found = operations().find(name);
    if (found == operations().end() && name != "Heart") return usage("unknown operation " + name);

    nlohmann::json args = nlohmann::json::array();
    for (std::size_t i = 1; i < rest.size(); ++i) {
        auto v = nlohmann::json::parse(rest[i], nullptr, false);
        if (v.is_discarded())
            return usage("argument " + std::to_string(i) + " is not JSON: " + rest[i]);
        args.push_back(std::move(v));
    }

    // Standard output carries only the result; -v sends the program log to standard error.
    if (verbose)
        quorvel::logging::setupStderrLog();
    else
        spdlog::set_level(spdlog::level::off);

    if (!tracePath.empty()) quorvel::kv4590::TraceRing::setDefaultCapacity(kWholeRun);
    auto client = quorvel::kv4590::NewUdpClientTyped(id, serial.empty() ? udp : serial,
                                                     serial.empty() ? 2 : quorvel::kv4590::kSerial,
                                                     {.fixedWait = fixedWait});
    if (!client) {
        std::cerr << client.error().text << "\n";
        return 1;
    }
    traced.push_back(*client);
    if (name == "Heart") {
        int status = (*client)->beat();
        std::cout << status << "\n";
        return writeTrace(tracePath, traced) ? 0 : 1;
    }
    auto outcome = [&] {
        quorvel::kv4590::TraceOperation label(name);
        return found->second(**client, args);
    }();
    (*client)->Close();
    // The trace is written whatever the outcome: a failed exchange is what it is for. A trace
    // that cannot be written fails the run even when the operation succeeded.
    const bool traceWritten = writeTrace(tracePath, traced);
    if (!outcome.argumentError.empty()) return usage(outcome.argumentError);
    if (!outcome.result) {
        std::cerr << outcome.result.error().text << "\n";
        return 1;
    }
    // Controller texts need not be UTF-8; invalid bytes become U+FFFD rather than an abort.
    std::cout << outcome.result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
    return traceWritten ? 0 : 1;
}
