/*
 * Carries out the backup, diff and restore commands against snapshot files and a live controller.
 * A caller first has checkSnapshotCommand pass the arguments, because the command functions index
 * them without looking, then calls runSnapshotCommand, which picks the function and turns a thrown
 * Failure into a message and an exit status. Each command works on whole snapshots, loaded from a
 * file or taken over a client that connect() opens. Differences go to stdout; progress, reports
 * and errors go to stderr, so the output of diff can be piped.
 */
#include "snapshots.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/durable_file.hpp"
#include "platform/files.hpp"
#include "signal/2017/kv4590/udp_client.hpp"
#include "snapshot/diff.hpp"
#include "snapshot/journal.hpp"
#include "snapshot/restore.hpp"
#include "snapshot/snapshot.hpp"

namespace snap = quorvel::snapshot;
namespace fs = std::filesystem;

namespace {

// Thrown by the helpers and commands below and caught in runSnapshotCommand, which prints `text`
// as the whole message. Other exception types pass through that catch.
struct Failure {
    std::string text;
};

// Written aside, flushed and renamed over the target: a failed write (a full disk) leaves no
// half file and the old one as it was, and is reported, never taken for a backup made.
void writeFile(const std::string& path, const std::string& text) {
    if (auto written =
            quorvel::platform::writeFileReplacing(quorvel::platform::pathFromUtf8(path), text);
        !written)
        throw Failure{path + ": cannot be written: " + written.error().text};
}

snap::Snapshot loadFile(const std::string& path) {
    auto s = snap::readSnapshotFile(quorvel::platform::pathFromUtf8(path));
    if (!s) throw Failure{s.error().text};
    return std::move(*s);
}

// The caller's onClient gets the shared pointer before the command makes its first read, so it can
// keep the client alive after the command has dropped its own pointer.
std::shared_ptr<quorvel::kv4590::UdpClient> connect(const SnapshotCommand& cmd) {
    auto c = quorvel::kv4590::NewUdpClientTyped(cmd.id, cmd.address,
                                                cmd.serial ? quorvel::kv4590::kSerial : 2,
                                                {.fixedWait = cmd.fixedWait});
    if (!c) throw Failure{c.error().text};
    if (cmd.onClient) cmd.onClient(*c);
    return *c;
}

void showProgress(int n, int of, std::string_view family, std::uint64_t frames) {
    std::cerr << "family " << n << " of " << of << ": " << family << " (" << frames
              << " frames sent)\n";
}

// The configuration must be read whole or the command ends here. The version is only a note beside
// it: when that read fails the field keeps its default and the snapshot still counts.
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

// The file is touched only after the whole configuration has been read, so a lost connection
// leaves an earlier backup at that path as it was.
int backup(const SnapshotCommand& cmd) {
    auto client = connect(cmd);
    auto s = takeLive(cmd, *client);
    client->Close();
    writeFile(cmd.args[0], snap::toYaml(s));
    // The fingerprint is taken over Config alone, so the time taken and the controller's address
    // do not enter it.
    std::cerr << cmd.args[0] << ": " << client->FramesSent() << " frames, fingerprint "
              << snap::fingerprint(s.Config) << "\n";
    return 0;
}

int difference(const SnapshotCommand& cmd) {
    // The first file is loaded before any connection, so an unreadable one ends the command
    // without traffic to the controller.
    snap::Configuration a = loadFile(cmd.args[0]).Config, b;
    // checkSnapshotCommand lets diff through with one or two files and no options, so anything but
    // two means one file against the live controller, whose address is then known to be given.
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

struct RestoreArgs {
    snap::RestoreOptions options;
    // Kept apart from `options` because restore() settles it itself, before the writing starts.
    bool toOther = false;
    std::string journal = ".";  // beside history.yaml when run where the program runs
    std::string file;
};

// What follows "restore"; checkSnapshotCommand has refused anything else.
RestoreArgs restoreArgs(const std::vector<std::string>& args) {
    RestoreArgs r;
    // Options and file may come in any order. For {"--journal", "logs", "a.yaml"} the journal
    // branch moves i from 0 to 1 and takes "logs", so the loop goes on at 2 and "a.yaml" becomes
    // the file. Without the extra step the directory would be read again as the file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--with-identity")
            r.options.identity = true;
        else if (args[i] == "--to-other")
            r.toOther = true;
        else if (args[i] == "--journal" && i + 1 < args.size())
            r.journal = args[++i];
        else
            r.file = args[i];
    }
    return r;
}

// A word the shell reads back as it is.
std::string shellWord(const std::string& w) {
    // An empty word must be quoted too, as '', or the shell would drop the argument and shift the
    // ones after it.
    if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789._-/:=+,@") == std::string::npos)
        return w;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so each quote in the word closes the quoting,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One controller as the output names it: "Cross A 127.0.0.1:4001 (device id 7)".
std::string controllerText(const std::string& name, const std::string& address,
                           std::int64_t deviceId) {
    std::string text = name.empty() ? "" : name + " ";
    text += address.empty() ? "at an unknown address" : address;
    return text + " (device id " + std::to_string(deviceId) + ")";
}

// The link option that reaches `address`: host:port is UDP, anything else a serial port.
std::string linkOption(const std::string& address) {
    auto colon = address.rfind(':');
    bool udp = colon != std::string::npos && colon + 1 < address.size() &&
               address.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    return (udp ? "--udp " : "--serial ") + shellWord(address);
}

// The two ways out of an unfinished restore, as commands to run.
void showWaysOut(const snap::RestoreJournal& j, const std::string& journalDir) {
    // The default directory is left out. Any other must be repeated in the printed command, or the
    // new run would look for its journal elsewhere.
    const std::string journal = journalDir == "." ? "" : " --journal " + shellWord(journalDir);
    if (!j.Families.empty()) {
        // A section pushed to many controllers: finished or rolled back in that section only.
        const std::string link = linkOption(j.Address);
        const std::string target =
            (link.starts_with("--udp ") ? "udp:" : "serial:") + link.substr(link.find(' ') + 1);
        for (const auto& family : j.Families) {
            const std::string head = "quorvel-cli fleet push " + shellWord(family) + " ";
            std::cerr << "  run it again: " << head << shellWord(j.Snapshot) << " " << target
                      << " --apply" << journal << "\n";
            std::cerr << "  roll back:    " << head << shellWord(j.Automatic) << " " << target
                      << " --apply" << journal << "\n";
        }
        return;
    }
    // The link option goes before the command name and the restore options after it. substr(1)
    // moves the space from the front of the journal text to its end, so no double space appears
    // when it is empty.
    const std::string head = "quorvel-cli " + linkOption(j.Address) + " restore " +
                             (j.Identity ? "--with-identity " : "") +
                             (journal.empty() ? "" : journal.substr(1) + " ");
    std::cerr << "  run it again: " << head << shellWord(j.Snapshot) << "\n";
    std::cerr << "  roll back:    " << head << shellWord(j.Automatic) << "\n";
}

// The restores that did not finish, each with its two ways out.
void reportUnfinished(const std::string& journalDir) {
    for (const auto& r : snap::interruptedRestores(quorvel::platform::pathFromUtf8(journalDir))) {
        // An entry with a Problem gets that text alone; its journal fields are not used and the
        // loop goes on to the next.
        if (!r.Problem.empty()) {
            std::cerr << "unfinished restore: " << r.Problem << "\n";
            continue;
        }
        const auto& j = r.Journal;
        std::cerr << "unfinished restore: " << j.File << " to "
                  << controllerText(j.Name, j.Address, j.DeviceId) << ": " << j.Done << " of "
                  << j.Total << " families written, started " << j.Started;
        if (!j.Stopped.empty()) std::cerr << ", refused at " << j.Stopped;
        std::cerr << "\n";
        if (!r.AutomaticKept)
            std::cerr << "  (the automatic snapshot " << j.Automatic << " is gone)\n";
        showWaysOut(j, journalDir);
    }
}

int restore(const SnapshotCommand& cmd) {
    const auto args = restoreArgs(cmd.args);
    // Nothing reaches the controller from a file that does not read whole.
    auto s = loadFile(args.file);
    // Only informs and does not stop the new restore. Coming before connect(), it is shown even
    // when the controller cannot be reached.
    reportUnfinished(args.journal);
    auto client = connect(cmd);
    auto liveId = client->ReadDeviceID();
    // Without the live id there is no telling whose configuration the file holds, so this failure
    // ends the command, unlike a failed version read further down.
    if (!liveId) throw Failure{"the controller's device id cannot be read: " + liveId.error().text};
    const std::string from =
        controllerText(s.Controller.Name, s.Controller.Address, s.Config.Ident.DeviceId);
    const std::string to = controllerText("", cmd.address, *liveId);
    const bool other = (!s.Controller.Address.empty() && s.Controller.Address != cmd.address) ||
                       s.Config.Ident.DeviceId != *liveId;
    if (other && !args.toOther) {
        client->Close();
        throw Failure{args.file + " was taken from another controller, " + from + "; this is " +
                      to + ". Nothing was written; give --to-other to write it here."};
    }
    std::cerr << "restoring " << args.file << ", taken " << s.Taken << " from " << from << ", to "
              << to << "\n";

    snap::RestoreTarget target;
    target.Dir = quorvel::platform::pathFromUtf8(args.journal);
    target.Controller.Address = cmd.address;
    if (auto v = client->ReadDeviceVersion()) target.Controller.Version = *v;
    target.File = args.file;
    std::error_code ec;
    // An absolute path still holds from another working directory. The error_code form reports
    // failure through `ec` instead of throwing, and the name as typed then serves.
    target.Snapshot =
        quorvel::platform::utf8Of(fs::absolute(quorvel::platform::pathFromUtf8(args.file), ec));
    if (ec) target.Snapshot = args.file;
    auto keeping = [](int n, int of, std::string_view family, std::uint64_t frames) {
        std::cerr << "before: family " << n << " of " << of << ": " << family << " (" << frames
                  << " frames read)\n";
    };
    auto result = snap::restoreWithJournal(*client, s, target, args.options, showProgress, keeping);
    // Closed before the result is looked at, so the failing path closes the client too. An error
    // in `result` ends the command, while a family refused midway comes back inside the report and
    // is printed below.
    client->Close();
    if (!result) throw Failure{result.error().text};
    const auto& report = *result;
    std::cerr << "written: " << report.Written.size() << " of "
              << snap::restoredFamilies(args.options).size() << " families, " << report.Frames
              << " frames\n";
    if (!report.Failed.empty()) {
        std::cerr << "refused at " << report.Failed << ": " << report.Error << "\nnot written:";
        for (const auto& f : report.NotWritten) std::cerr << ' ' << f;
        std::cerr << "\n";
    }
    if (!report.ReadBackError.empty())
        std::cerr << "read-back failed: " << report.ReadBackError << "\n";
    for (const auto& d : report.Remaining) std::cout << snap::describe(d) << "\n";
    std::cerr << "the configuration before the restore is kept in " << report.Automatic << "\n";
    if (!report.JournalError.empty())
        std::cerr << "restore journal: " << report.JournalError << "\n";
    if (report.JournalKept) {
        // Looked up under the key made from this controller's address, so journals of other
        // controllers in the same directory are not mixed in.
        if (auto r = snap::interruptedRestore(args.journal, snap::journalKey(cmd.address))) {
            std::cerr << "the restore did not finish; its journal stays:\n";
            showWaysOut(r->Journal, args.journal);
        }
    }
    if (report.Matches()) std::cerr << "the controller holds the file's configuration\n";
    return report.Matches() ? 0 : 1;
}

}  // namespace

// A name added here needs its own branch in runSnapshotCommand, where whatever is not backup or
// diff runs as a restore.
bool isSnapshotCommand(const std::string& name) {
    return name == "backup" || name == "diff" || name == "restore";
}

std::string checkSnapshotCommand(const SnapshotCommand& cmd) {
    std::size_t files = 0;
    for (std::size_t i = 0; i < cmd.args.size(); ++i) {
        const auto& a = cmd.args[i];
        if (cmd.name == "restore" && (a == "--with-identity" || a == "--to-other")) continue;
        if (cmd.name == "restore" && a == "--journal") {
            // The increment steps over the directory so it is not counted as a file: "restore
            // --journal a.yaml" has no file left and is refused with "restore takes one file".
            if (++i == cmd.args.size()) return "--journal needs a directory";
            continue;
        }
        // Tests for a leading dash, so a file with such a name has to be given as "./-name".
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
