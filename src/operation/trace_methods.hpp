#pragma once
// The protocol trace of a registered controller for the pages: the frames after a sequence
// number (only new rows travel), one frame opened with its fields and marked hex, the counts of
// outcomes over the ring, and the ring saved as pcap or JSON lines to a file the user chose.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "bytex/bytex.hpp"

namespace quorvel::operation {

class Operation;

class TraceMethods {
  public:
    explicit TraceMethods(Operation& operation) : operation_(operation) {}

    // {"rows": [frames with seq > after, oldest first], "last": seq of the newest row,
    //  "counts": {outcome: exchanges}, "capacity": exchanges kept}. A controller without a
    // client (or one whose client keeps no trace) answers with no rows.
    nlohmann::json TraceRows(std::int64_t id, std::int64_t after);
    // The frame of row `seq` with its fields, hex and marked spans; null when it has left the
    // ring.
    nlohmann::json TraceFrame(std::int64_t id, std::int64_t seq);
    // Writes the ring to `path`: pcap when it ends in ".pcap", JSON lines for ".jsonl"; the
    // file is written aside and renamed over the old one. Returns the number of exchanges.
    Result<std::int64_t> SaveTrace(std::int64_t id, std::string path);

  private:
    Operation& operation_;
};

}  // namespace quorvel::operation
