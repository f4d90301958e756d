#include "snapshots.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/diff.hpp"
#include "snapshot/restore.hpp"
#include "snapshot/snapshot.hpp"

namespace snap = quorvel::snapshot;
namespace fs = std::filesystem;

namespace {

struct Failure {
    std::string text;
};

// Reads one byte past the largest snapshot at most, so that an oversized file is refused by its
// size without being read whole.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path + ": cannot be read"};
    std::string text(snap::kMaxFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw Failure{path + ": cannot be read"};
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Written next to the target and renamed over it, so a failed write leaves no half file.
void writeFile(const std::string& path, const std::string& text) {
    const fs::path target(path);
    const fs::path tmp = target.parent_path() / (target.filename().string() + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure{path + ": cannot be written"};
        out << text;
        out.flush();
        if (!out) throw Failure{path + ": cannot be written"};
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw Failure{path + ": cannot be written"};
    }
}

snap::Snapshot loadFile(const std::string& path) {
    auto s = snap::fromYaml(readFile(path));
    if (!s) throw Failure{path + ": " + s.error().text};
    return std::move(*s);
}

std::shared_ptr<quorvel::kv4590::UdpClient> connect(const SnapshotCommand& cmd) {
    auto c = quorvel::kv4590::NewUdpClientTyped(cmd.id, cmd.address,
                                                cmd.serial ? quorvel::kv4590::kSerial : 2);
    if (!c) throw Failure{c.error().text};
    if (cmd.onClient) cmd.onClient(*c);
    return *c;
}

void showProgress(int n, int of, std::string_view family, std::uint64_t frames) {
    std::cerr << "family " << n << " of " << of << ": " << family << " (" << frames
              << " frames sent)\n";
}

snap::Snapshot takeLive(const SnapshotCommand& cmd, quorvel::signal::Client& client) {
    auto config = snap::take(client);
    if (!config) throw Failure{config.error().text};
    snap::Snapshot s;
    s.Taken = snap::utcNow();
    s.Controller.Address = cmd.address;
    if (auto v = client.ReadDeviceVersion()) s.Controller.Version = *v;
    s.Config = std::move(*config);
    return s;
}

int backup(const SnapshotCommand& cmd) {
    auto client = connect(cmd);
    auto s = takeLive(cmd, *client);
    client->Close();
    writeFile(cmd.args[0], snap::toYaml(s));
    std::cerr << cmd.args[0] << ": " << client->FramesSent() << " frames, fingerprint "
              << snap::fingerprint(s.Config) << "\n";
    return 0;
}

int difference(const SnapshotCommand& cmd) {
    snap::Configuration a = loadFile(cmd.args[0]).Config, b;
    if (cmd.args.size() == 2) {
        b = loadFile(cmd.args[1]).Config;
    } else {
        auto client = connect(cmd);
        b = takeLive(cmd, *client).Config;
        client->Close();
    }
    auto found = snap::diff(a, b);
    for (const auto& d : found) std::cout << snap::describe(d) << "\n";
    return found.empty() ? 0 : 1;
}

int restore(const SnapshotCommand& cmd) {
    snap::RestoreOptions options;
    std::string file;
    for (const auto& a : cmd.args)
        (a == "--with-identity" ? (void)(options.identity = true) : (void)(file = a));
    // Nothing reaches the controller from a file that does not read whole.
    auto s = loadFile(file);
    auto client = connect(cmd);
    auto report = snap::restore(*client, s.Config, options, showProgress);
    client->Close();
    std::cerr << "written: " << report.Written.size() << " of "
              << snap::restoredFamilies(options).size() << " families, " << report.Frames
              << " frames\n";
    if (!report.Failed.empty()) {
        std::cerr << "refused at " << report.Failed << ": " << report.Error << "\nnot written:";
        for (const auto& f : report.NotWritten) std::cerr << ' ' << f;
        std::cerr << "\n";
    }
    if (!report.ReadBackError.empty())
        std::cerr << "read-back failed: " << report.ReadBackError << "\n";
    for (const auto& d : report.Remaining) std::cout << snap::describe(d) << "\n";
    if (report.Matches()) std::cerr << "the controller holds the file's configuration\n";
    return report.Matches() ? 0 : 1;
}

}  // namespace

bool isSnapshotCommand(const std::string& name) {
    return name == "backup" || name == "diff" || name == "restore";
}

std::string checkSnapshotCommand(const SnapshotCommand& cmd) {
    std::size_t files = 0;
    for (const auto& a : cmd.args) {
        if (cmd.name == "restore" && a == "--with-identity") continue;
        if (a.rfind("-", 0) == 0) return "unknown option " + a + " for " + cmd.name;
        ++files;
    }
    if (cmd.name == "diff") {
        if (files < 1 || files > 2) return "diff takes one or two files";
        if (files == 1 && cmd.address.empty()) return "diff of one file needs --udp or --serial";
        return {};
    }
    if (files != 1) return cmd.name + " takes one file";
    if (cmd.address.empty()) return cmd.name + " needs --udp or --serial";
    return {};
}

int runSnapshotCommand(const SnapshotCommand& cmd) {
    try {
        if (cmd.name == "backup") return backup(cmd);
        if (cmd.name == "diff") return difference(cmd);
        return restore(cmd);
    } catch (const Failure& f) {
        std::cerr << f.text << "\n";
        // diff reports trouble as 2, as diff(1) does.
        return cmd.name == "diff" ? 2 : 1;
    }
}
