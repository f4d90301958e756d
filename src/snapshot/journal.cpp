#include "snapshot/journal.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/calendar.hpp"
#include "platform/durable_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace quorvel::snapshot {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalPrefix = "restore-journal-";
constexpr std::string_view kJournalSuffix = ".json";
constexpr std::string_view kBeforePrefix = "restore-before-";
constexpr std::string_view kCopyPrefix = "restore-file-";

std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

fs::path directoryOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Removes `path` and makes the removal durable; a file already gone is no failure.
Status removeDurably(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail("remove " + path.string() + ": " + ec.message());
    return platform::syncDirectory(directoryOf(path));
}

// The exclusive lock a running restore holds on its automatic snapshot.
using RestoreLock = platform::FileLock;

// Takes the lock, or says that another restore holds it. A reader looking whether a restore
// runs holds a shared lock for a moment, so a refusal is tried again for a little while.
Result<RestoreLock> lockAutomatic(const fs::path& automatic, const std::string& address) {
    for (int tries = 0;; ++tries) {
        auto taken = platform::FileLock::tryExclusive(automatic);
        if (!taken) return std::unexpected(taken.error());
        if (taken->second == platform::FileLock::Taken::Yes) return std::move(taken->first);
        if (tries == 50) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return fail("a restore of " + address + " is already running");
}

// Whether a restore holds the lock on `automatic` now.
bool restoreRunning(const std::string& automatic) {
    return !automatic.empty() &&
           platform::FileLock::heldElsewhere(platform::pathFromUtf8(automatic));
}

// "20261231T081500Z", for file names.
std::string fileStamp() {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const std::tm tm = platform::utcCalendar(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// A name in `dir` that no file has yet: `prefix` `key`-`stamp` [-n] .yaml.
fs::path freshName(const fs::path& dir, std::string_view prefix, const std::string& key) {
    const std::string base = std::string(prefix) + key + "-" + fileStamp();
    fs::path p = dir / (base + ".yaml");
    std::error_code ec;
    for (int n = 1; fs::exists(p, ec); ++n) p = dir / (base + "-" + std::to_string(n) + ".yaml");
    return p;
}

Result<RestoreJournal> readJournal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errnoText("read", path));
    std::ostringstream text;
    text << in.rdbuf();
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail(path.string() + ": not a restore journal");
    try {
        return j.get<RestoreJournal>();
    } catch (const nlohmann::json::exception& e) {
        return fail(path.string() + ": " + e.what());
    }
}

Status writeJournal(const fs::path& path, const RestoreJournal& journal) {
    return platform::writeFileReplacing(path, nlohmann::json(journal).dump(2) + "\n");
}

// Whether `snapshot` is a copy this journal's directory keeps (and so removes with it).
bool keptCopy(const fs::path& dir, const std::string& snapshot) {
    if (snapshot.empty()) return false;
    const fs::path p(snapshot);
    if (!p.filename().string().starts_with(kCopyPrefix)) return false;
    std::error_code ec;
    return fs::equivalent(directoryOf(p), dir.empty() ? fs::path(".") : dir, ec);
}

std::string keyOfJournalFile(const std::string& name) {
    if (!name.starts_with(kJournalPrefix) || !name.ends_with(kJournalSuffix)) return {};
    auto key = name.substr(kJournalPrefix.size(),
                           name.size() - kJournalPrefix.size() - kJournalSuffix.size());
    return validJournalKey(key) ? key : std::string();
}

// The journal of `key` as the listing shows it, or nothing while its restore runs.
std::optional<InterruptedRestore> found(const fs::path& dir, const std::string& key) {
    InterruptedRestore r;
    r.Key = key;
    r.Path = journalPath(dir, key).string();
    auto journal = readJournal(r.Path);
    if (!journal) {
        r.Problem = journal.error().text;
        return r;
    }
    if (restoreRunning(journal->Automatic)) return std::nullopt;
    std::error_code ec;
    r.AutomaticKept = !journal->Automatic.empty() &&
                      fs::is_regular_file(platform::pathFromUtf8(journal->Automatic), ec);
    r.Journal = std::move(*journal);
    return r;
}

}  // namespace

std::string journalKey(std::string_view address) {
    std::string key(address);
    for (char& c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) c = '_';
    }
    return key.empty() ? "_" : key;
}

bool validJournalKey(std::string_view key) {
    // No "." or ".." alone, nothing that leaves the directory, nothing too long for a name.
    if (key.empty() || key.size() > 200 || key == "." || key == "..") return false;
    return journalKey(key) == key;
}

fs::path journalPath(const fs::path& dir, std::string_view key) {
    return dir / (std::string(kJournalPrefix) + std::string(key) + std::string(kJournalSuffix));
}

std::vector<InterruptedRestore> interruptedRestores(const fs::path& dir) {
    std::vector<std::string> keys;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec)) {
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        if (auto key = keyOfJournalFile(entry.path().filename().string()); !key.empty())
            keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    std::vector<InterruptedRestore> out;
    for (const auto& key : keys)
        if (auto r = found(dir, key)) out.push_back(std::move(*r));
    return out;
}

std::optional<InterruptedRestore> interruptedRestore(const fs::path& dir, std::string_view key) {
    if (!validJournalKey(key)) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(journalPath(dir, key), ec)) return std::nullopt;
    return found(dir, std::string(key));
}

Status dismissRestore(const fs::path& dir, std::string_view key) {
    if (!validJournalKey(key)) return fail("no unfinished restore " + std::string(key));
    const auto path = journalPath(dir, key);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return fail("no unfinished restore " + std::string(key));
    auto journal = readJournal(path);
    if (journal && restoreRunning(journal->Automatic))
        return fail("the restore of " + journal->Address + " is still running");
    if (auto st = removeDurably(path); !st) return st;
    if (journal && keptCopy(dir, journal->Snapshot)) (void)removeDurably(journal->Snapshot);
    return {};
}

Result<RestoreReport> restoreWithJournal(signal::Client& client, const Snapshot& file,
                                         const RestoreTarget& target, const RestoreOptions& options,
                                         const Progress& progress, const Progress& keeping) {
    const std::string& address = target.Controller.Address;
    const std::string key = journalKey(address);
    const std::string nothing = "; nothing was written";
    // The journal names its files by absolute paths: the command-line client and the program
    // may read it from other working directories.
    std::error_code ec;
    const fs::path dir =
        fs::absolute(target.Dir.empty() ? fs::path(".") : target.Dir, ec).lexically_normal();
    if (ec) return fail("restore journal: " + target.Dir.string() + ": " + ec.message() + nothing);
    const fs::path path = journalPath(dir, key);

    // A configuration that no write could send is refused as restore refuses it, before
    // anything is read or kept: nothing of it reaches the controller.
    if (unsendable(file.Config)) return restore(client, file.Config, options);

    RestoreJournal journal;
    std::optional<RestoreJournal> previous;
    if (fs::is_regular_file(path, ec)) {
        if (auto p = readJournal(path))
            previous = std::move(*p);
        else
            SPDLOG_ERROR("restore of {}: {} (a new automatic snapshot is taken)", address,
                         p.error().text);
    }

    // 1, 2: the configuration to go back to, locked while this restore runs.
    RestoreLock lock;
    if (previous && !previous->Automatic.empty() &&
        fs::is_regular_file(platform::pathFromUtf8(previous->Automatic), ec)) {
        auto held = lockAutomatic(platform::pathFromUtf8(previous->Automatic), address);
        if (!held) return std::unexpected(held.error());
        lock = std::move(*held);
        journal.Automatic = previous->Automatic;
        journal.DeviceId = previous->DeviceId;
    } else {
        auto before = take(client, keeping);
        if (!before)
            return fail("the configuration before the restore could not be read (" +
                        before.error().text + ")" + nothing);
        Snapshot kept;
        kept.Taken = utcNow();
        kept.Controller = target.Controller;
        kept.Config = std::move(*before);
        const auto automatic = freshName(dir, kBeforePrefix, key);
        if (auto st = platform::writeFileReplacing(automatic, toYaml(kept)); !st)
            return fail(st.error().text + nothing);
        auto held = lockAutomatic(automatic, address);
        if (!held) return fail(held.error().text + nothing);
        lock = std::move(*held);
        journal.Automatic = platform::utf8Of(automatic);
        journal.DeviceId = kept.Config.Ident.DeviceId;
    }

    // A killed journal write leaves its temporary file; only this lock's holder writes one.
    platform::removeStaleTemporaries(path);

    // 3: the journal, before the first write.
    if (target.Snapshot.empty()) {
        const auto copy = freshName(dir, kCopyPrefix, key);
        if (auto st = platform::writeFileReplacing(copy, target.Text); !st)
            return fail(st.error().text + nothing);
        journal.Snapshot = copy.string();
    } else {
        journal.Snapshot = target.Snapshot;
    }
    const auto families = restoredFamilies(options);
    journal.Name = target.Controller.Name;
    journal.Address = address;
    journal.File = target.File;
    journal.Identity = options.identity;
    journal.Total = static_cast<std::int64_t>(families.size());
    journal.Current = families.empty() ? std::string() : families.front();
    journal.Started = utcNow();
    journal.Pid = ::getpid();
    if (auto st = writeJournal(path, journal); !st) {
        if (keptCopy(dir, journal.Snapshot)) (void)removeDurably(journal.Snapshot);
        return fail("restore journal: " + st.error().text + nothing);
    }
    // The earlier journal's copy of its file is named by nothing now.
    if (previous && previous->Snapshot != journal.Snapshot && keptCopy(dir, previous->Snapshot))
        (void)removeDurably(previous->Snapshot);

    std::string journalError;
    auto note = [&](const Status& st) {
        if (!st && journalError.empty()) journalError = st.error().text;
    };
    // The journal goes as soon as every family is written: the read-back changes nothing.
    auto finished = [&] {
        note(removeDurably(path));
        if (keptCopy(dir, journal.Snapshot)) (void)removeDurably(journal.Snapshot);
    };
    auto report = restore(client, file.Config, options, progress,
                          [&](int n, int of, std::string_view, std::uint64_t) {
                              if (n == of) return finished();
                              journal.Done = n;
                              journal.Current = families[static_cast<std::size_t>(n)];
                              note(writeJournal(path, journal));
                          });

    // 4: a refused write leaves the controller half written, and the journal says so.
    if (!report.Failed.empty()) {
        journal.Done = static_cast<std::int64_t>(report.Written.size());
        journal.Current = report.Failed;
        journal.Stopped = report.Failed + ": " + report.Error;
        note(writeJournal(path, journal));
        report.JournalKept = true;
    }
    report.Automatic = journal.Automatic;
    report.JournalError = journalError;
    if (!journalError.empty()) SPDLOG_ERROR("restore of {}: journal: {}", address, journalError);
    return report;
}

Result<Snapshot> readSnapshotFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path.string() + ": cannot be read");
    // One byte past the largest snapshot at most: the loader refuses an oversized file by size.
    std::string text(kMaxFileSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return fail(path.string() + ": cannot be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    auto s = fromYaml(text);
    if (!s) return fail(path.string() + ": " + s.error().text);
    return s;
}

}  // namespace quorvel::snapshot
