#pragma once
// Writing a snapshot back to a controller, family by family with the client's own write
// operations, stopping at the first refusal; then reading back and comparing, so the engineer
// sees that the controller now holds the file's configuration.
#include <cstdint>
#include <string>
#include <vector>

#include "snapshot/diff.hpp"
#include "snapshot/snapshot.hpp"

namespace quorvel::snapshot {

struct RestoreOptions {
    // Identity and network parameters are written only when asked for: another controller's
    // address written here would cut the link.
    bool identity = false;
    // Only these families, when not empty (one section pushed to many controllers); the
    // read-back compares only them. Identity still only with `identity`.
    std::vector<std::string> only = {};
};

struct RestoreReport {
    std::vector<std::string> Written;     // families written whole, in order
    std::string Failed;                   // the family that was refused, or empty
    std::string Error;                    // its error text
    std::vector<std::string> NotWritten;  // the families after it (and the failed one)
    std::uint64_t Frames = 0;             // frames sent for the writes
    bool ReadBack = false;                // the controller was read again afterwards
    std::string ReadBackError;            // why the read-back failed, if it did
    std::vector<Difference> Remaining;    // file vs controller after the restore, restored
                                          // families only; empty when it holds the file's
    Configuration Held;                   // what the read-back found (not sent to the pages)
    // Set by a restore with its journal (journal.hpp):
    std::string Automatic;     // the automatic snapshot: the configuration before the restore
    bool JournalKept = false;  // a write was refused: the journal stays, reported as unfinished
    std::string JournalError;  // a journal update that failed during the writes, if one did
    bool Matches() const {
        return Failed.empty() && ReadBack && ReadBackError.empty() && Remaining.empty();
    }

    static constexpr auto jsonFields() {
        using R = RestoreReport;
        return std::tuple{field("written", &R::Written),
                          field("failed", &R::Failed),
                          field("error", &R::Error),
                          field("not_written", &R::NotWritten),
                          field("frames", &R::Frames),
                          field("read_back", &R::ReadBack),
                          field("read_back_error", &R::ReadBackError),
                          field("remaining", &R::Remaining),
                          field("automatic", &R::Automatic),
                          field("journal_kept", &R::JournalKept),
                          field("journal_error", &R::JournalError)};
    }
};

// The families a restore writes, in order.
std::vector<std::string> restoredFamilies(const RestoreOptions& options);

// `progress` is called as each family starts, `written` once it has been written whole.
RestoreReport restore(signal::Client& client, const Configuration& config,
                      const RestoreOptions& options = {}, const Progress& progress = {},
                      const Progress& written = {});

}  // namespace quorvel::snapshot
