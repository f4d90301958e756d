#pragma once
// The history file: the registered controllers as YAML, one top-level key "signal" holding the
// list of records with the keys of SignalInfo in order.
#include <filesystem>
#include <string>
#include <vector>

#include "bytex/result.hpp"
#include "operation/records.hpp"
#include "platform/durable_file.hpp"

namespace quorvel::operation {

std::string historyToYaml(const History& history);

// What a history text yielded. Parsing is lenient: a field of the wrong type keeps its zero
// value and a list entry that is not a mapping is skipped, so whatever could be read is used;
// `problem` then says what did not parse. A text that is not YAML at all yields nothing. A text
// that is not UTF-8 (a file saved in another encoding) does not read whole either: each byte that
// is not part of a UTF-8 character reads as U+FFFD.
struct ParsedHistory {
    History history;
    std::string problem;  // empty when the whole text parsed
};
ParsedHistory parseHistory(const std::string& text);

// The history file, the pending releases and the snapshot files are all replaced the one
// durable way (platform/durable_file.hpp).
using platform::removeStaleTemporaries;
using platform::writeFileReplacing;

// Copies `path` aside as "<path>.bad-<UTC time>" (a suffix keeps an earlier copy of the same
// second) and returns the copy's path. With `move`, the file is renamed there instead, which
// also works for a file that cannot be read.
Result<std::filesystem::path> preserveBadFile(const std::filesystem::path& path, bool move = false);

}  // namespace quorvel::operation
