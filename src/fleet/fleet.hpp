#pragma once
// Work on many controllers at once: back each one up into a folder, compare each with its
// snapshot there (drift), and write one section of a snapshot to many (push, after a preview).
// One engine for the pages and the command-line client; it sees the controllers only through
// the `Client` interface and the snapshot layer.
//
// Controllers run in lanes: each network controller is a lane of its own, the controllers on one
// serial port share one (a line carries one exchange at a time). At most `kMaxParallel` lanes run
// at once. A controller that fails never stops the others (unless a push asks to stop at the
// first failure); each one's progress is reported as a row.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"
#include "signal/client.hpp"
#include "snapshot/diff.hpp"
#include "snapshot/snapshot.hpp"

namespace quorvel::fleet {

using signal::field;
using signal::from_json;
using signal::to_json;

inline constexpr std::size_t kMaxParallel = 16;

enum class Kind { Backup, Drift, Preview, Push };
std::string_view kindName(Kind k);

// One controller's progress and outcome.
struct Row {
    std::int64_t Id = 0;
    std::string Name;
    std::string Address;
    // "waiting", "reading", "writing", then one of "done", "failed", "same", "differs",
    // "missing", "offline", "skipped", "cancelled".
    std::string State = "waiting";
    std::string Step;  // push: "before", "write", "read_back"; "read" otherwise while reading
    std::int64_t N = 0;
    std::int64_t Of = 0;
    std::string Family;
    std::string Error;
    std::string File;  // backup: the file written; drift: the snapshot compared with
    std::string Kept;  // backup: the file replaced, kept beside it under its date
    std::string Taken;
    std::string Fingerprint;
    std::uint64_t Frames = 0;
    std::vector<std::string> Sections;
    std::vector<snapshot::Difference> Differences;
    std::string Automatic;  // push: the configuration kept before the write

    bool finished() const;
    static constexpr auto jsonFields() {
        using R = Row;
        return std::tuple{field("id", &R::Id),
                          field("name", &R::Name),
                          field("address", &R::Address),
                          field("state", &R::State),
                          field("step", &R::Step),
                          field("n", &R::N),
                          field("of", &R::Of),
                          field("family", &R::Family),
                          field("error", &R::Error),
                          field("file", &R::File),
                          field("kept", &R::Kept),
                          field("taken", &R::Taken),
                          field("fingerprint", &R::Fingerprint),
                          field("frames", &R::Frames),
                          field("sections", &R::Sections),
                          field("differences", &R::Differences),
                          field("automatic", &R::Automatic)};
    }
};

struct Summary {
    std::int64_t Done = 0, Failed = 0, Same = 0, Differs = 0, Missing = 0, Offline = 0, Skipped = 0,
                 Cancelled = 0, Waiting = 0;
    double Seconds = 0;

    static constexpr auto jsonFields() {
        using S = Summary;
        return std::tuple{field("done", &S::Done),       field("failed", &S::Failed),
                          field("same", &S::Same),       field("differs", &S::Differs),
                          field("missing", &S::Missing), field("offline", &S::Offline),
                          field("skipped", &S::Skipped), field("cancelled", &S::Cancelled),
                          field("waiting", &S::Waiting), field("seconds", &S::Seconds)};
    }
};
Summary summarize(const std::vector<Row>& rows, double seconds);

// A controller to work on, and how to reach it.
struct Target {
    std::int64_t Id = 0;
    std::string Name;
    std::string Address;  // HOST:PORT, or the serial port's name
    std::string Version;  // as the snapshot's header names it, when known
    // Controllers with the same non-empty lane (their serial port) run one after another.
    std::string Lane;
    // The client; called on the lane's thread when the controller's turn comes.
    std::function<Result<std::shared_ptr<signal::Client>>()> Open;
    bool CloseAfter = false;  // the client was made for this job: closed once it is done
};

struct Job {
    Kind kind = Kind::Backup;
    std::filesystem::path Folder;  // backup and drift
    std::string Section;           // preview and push: a key of snapshot::kFamilies
    snapshot::Snapshot Source;     // preview and push
    std::string SourceFile;        // its path, as the journal and the action log name it
    bool StopAtFirstFailure = false;
    std::filesystem::path JournalDir;  // push: where the restore journal goes
    // Push: one entry of the operator action log for a controller written (or refused); a log
    // line that cannot be written fails the row, saying it was written.
    std::function<Status(const Target&, const Row&)> LogAction;
    // Called on every change of a row (on the lane's thread).
    std::function<void(std::size_t index, const Row&)> OnRow;
    // Called with each configuration read whole (the registry keeps its fingerprint).
    std::function<void(const Target&, const snapshot::Configuration&)> OnRead;
    const std::atomic<bool>* Cancel = nullptr;
};

// Runs the job over `targets` and returns the rows in their order; blocks until every lane has
// ended.
std::vector<Row> run(const Job& job, const std::vector<Target>& targets);

// The sections a push may take: every family but identity.
std::vector<std::string> pushableSections();
// Empty when `section` may be pushed, else why not.
std::string checkSection(std::string_view section);

// --- file names -------------------------------------------------------------------------------
// A name for a file on Linux and Windows alike: characters either refuses (control characters
// and <>:"/\|?*) made '_', no trailing dot or space, a Windows device name (CON, NUL, COM1, ...)
// prefixed with '_', cut to at most `maxBytes` bytes at a character boundary; other characters
// (Chinese ones) kept. Never empty.
std::string safeFileStem(std::string_view text, std::size_t maxBytes = 160);
// The backup file of a controller: "<name>@<address>.yaml", or "<address>.yaml" without a name.
std::string backupFileName(std::string_view name, std::string_view address);
// The snapshot of a controller in `folder`: its backup file, else the one file named for its
// address under another name; empty when there is none.
std::filesystem::path findSnapshot(const std::filesystem::path& folder, std::string_view name,
                                   std::string_view address);
// Where a backup keeps the file it replaces: "<stem>.<taken>.yaml" beside it, `taken` as
// "2026-12-31T081500Z"; a free name (".2", ".3", ... added) when one is already there.
std::filesystem::path keptName(const std::filesystem::path& file, std::string_view taken);

}  // namespace quorvel::fleet
