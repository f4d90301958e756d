#pragma once
// The restore journal. A restore that is cut short (the program killed, the power gone, the link
// lost, a write refused) leaves the controller half written: some families new, the rest old.
// So before the first write the controller's configuration is kept as an automatic snapshot,
// and while the writes go out a small journal says which controller, which file and how far it
// got. It is removed once every family is written. A journal found later is a restore that did
// not finish, and it offers two ways out: run it again, or write the automatic snapshot back.
//
// The files, all in one directory (the program's: beside history.yaml):
//   restore-journal-<key>.json        one per controller; <key> is made from its address
//   restore-before-<key>-<UTC>.yaml   the automatic snapshot, a snapshot file like any other
//   restore-file-<key>-<UTC>.yaml     a copy of the file written, when it came without a path
//                                     (from the pages), so that it can be written again
// Each is written aside, flushed to disk and renamed into place, so a kill at any moment leaves
// the old content or the new, never half of one.
//
// While a restore runs it holds a lock on its automatic snapshot; a journal whose automatic
// snapshot is locked belongs to a restore still running (in this process or another one) and is
// not reported. The lock goes with the process, however it ends.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytex/result.hpp"
#include "snapshot/restore.hpp"
#include "snapshot/snapshot.hpp"

namespace quorvel::snapshot {

// The journal of one restore, as its file holds it.
struct RestoreJournal {
    std::string Name;           // the controller written: its name in the list (may be empty),
    std::string Address;        // its address,
    std::int64_t DeviceId = 0;  // and its device id before the first write
    std::string File;           // the snapshot written, as the operator named it
    std::string Snapshot;       // the path of that snapshot's text, to write it again
    std::string Automatic;      // the path of the automatic snapshot
    bool Identity = false;      // identity and network parameters were written too
    std::int64_t Done = 0;      // families written whole,
    std::int64_t Total = 0;     // of this many
    std::string Current;        // the family being written when the journal was last written
    std::string Stopped;        // why it stopped when a write was refused; empty when cut short
    std::string Started;        // UTC, when the restore started
    std::int64_t Pid = 0;       // the process that wrote it: tells one run from an earlier one
    // The families written when not all of them (one section pushed to many controllers).
    std::vector<std::string> Families;

    bool operator==(const RestoreJournal&) const = default;
    static constexpr auto jsonFields() {
        using J = RestoreJournal;
        return std::tuple{field("name", &J::Name),
                          field("address", &J::Address),
                          field("device_id", &J::DeviceId),
                          field("file", &J::File),
                          field("snapshot", &J::Snapshot),
                          field("automatic", &J::Automatic),
                          field("identity", &J::Identity),
                          field("done", &J::Done),
                          field("total", &J::Total),
                          field("current", &J::Current),
                          field("stopped", &J::Stopped),
                          field("started", &J::Started),
                          field("pid", &J::Pid),
                          field("families", &J::Families)};
    }
};

// A journal found in the directory whose restore is not running.
struct InterruptedRestore {
    std::string Key;             // names the journal (DismissRestore takes it)
    std::string Path;            // the journal's path
    std::string Problem;         // why the journal could not be read; then only Key and Path hold
    bool AutomaticKept = false;  // the automatic snapshot is still there to roll back to
    std::int64_t Id = 0;         // set by the registry: the listed controller at the address
    RestoreJournal Journal;

    static constexpr auto jsonFields() {
        using I = InterruptedRestore;
        return std::tuple{field("key", &I::Key),         field("path", &I::Path),
                          field("problem", &I::Problem), field("automatic_kept", &I::AutomaticKept),
                          field("id", &I::Id),           field("journal", &I::Journal)};
    }
};

// The key of a controller's journal: its address with every character other than an ASCII
// letter, a digit, '.' or '-' replaced by '_' ("127.0.0.1:4001" gives "127.0.0.1_4001").
std::string journalKey(std::string_view address);
// Whether `key` could have come from journalKey (what a page sends is checked with it before it
// names a file).
bool validJournalKey(std::string_view key);
std::filesystem::path journalPath(const std::filesystem::path& dir, std::string_view key);

// The restores in `dir` that did not finish, by key; a journal that does not read is listed
// with its problem.
std::vector<InterruptedRestore> interruptedRestores(const std::filesystem::path& dir);
// The one of `key`, if it did not finish.
std::optional<InterruptedRestore> interruptedRestore(const std::filesystem::path& dir,
                                                     std::string_view key);
// Removes the journal of `key` and the copy of the file it kept; the automatic snapshot stays.
// A restore still running is not dismissed.
Status dismissRestore(const std::filesystem::path& dir, std::string_view key);

// What a journaled restore writes, to which controller, and where its journal goes.
struct RestoreTarget {
    std::filesystem::path Dir;  // the journal's directory
    Source Controller;          // name, address and version of the controller written
    std::string File;           // the snapshot's name as the operator knows it
    std::string Snapshot;       // its path, to write it again; empty: a copy of `Text` is kept
    std::string Text;           // the snapshot's text (for the copy)
};

// A restore with its journal:
//  1. a journal of the same controller left by a restore that did not finish passes its
//     automatic snapshot on (the configuration before that restore is the one to go back to);
//     a restore of the controller still running refuses this one;
//  2. otherwise the controller is read whole (`keeping` reports the progress) and kept as the
//     automatic snapshot; a read that fails ends it before anything is written;
//  3. the journal is written (one that cannot be written ends it before anything is written),
//     then updated as each family is written whole;
//  4. the journal is removed when every family was written, and kept (saying why) when a write
//     was refused. The report names the automatic snapshot and says whether the journal stayed.
Result<RestoreReport> restoreWithJournal(signal::Client& client, const Snapshot& file,
                                         const RestoreTarget& target,
                                         const RestoreOptions& options = {},
                                         const Progress& progress = {},
                                         const Progress& keeping = {});

// The snapshot file at `path` read whole (past kMaxFileSize it is refused by its size, without
// being read whole); the error names the path: "PATH: cannot be read", "PATH: line 3: ...".
Result<Snapshot> readSnapshotFile(const std::filesystem::path& path);

}  // namespace quorvel::snapshot
