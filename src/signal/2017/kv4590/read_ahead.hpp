#pragma once
// Reading ahead, for a whole configuration read, the single objects it goes on to ask one frame
// each (see signal::ManyItemReads): with the first query on a link they are asked in as few
// many-item frames as fit, and the reads that follow are answered from what came back.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "signal/2017/kv4590/request.hpp"

namespace quorvel::kv4590 {

// A single object a whole configuration read asks for, and the value bytes its reply is
// expected to carry: exact where the layout fixes them; for texts and tables, as controllers
// commonly fill them. A reply beyond the guess costs only its bytes; one too long for a
// datagram does not decode, and then the reads go one frame each as without reading ahead.
struct AheadItem {
    Address at;
    std::size_t valueBytes;
};

// Each family lists its own, beside its addresses.
std::vector<AheadItem> identityReadAhead();
std::vector<AheadItem> lampReadAhead();
std::vector<AheadItem> phaseReadAhead();
std::vector<AheadItem> detectorReadAhead();
std::vector<AheadItem> countdownReadAhead();

// All of them, in the order a whole configuration read asks them.
std::vector<AheadItem> configurationReadAhead();

// What is read ahead once those answers are in: each detector, by the count read.
using AnswerOf = std::function<const std::vector<framex::FrameData>*(Address)>;
std::vector<AheadItem> detectorConfigReadAhead(const AnswerOf& answered);

// The reply to a query of `addresses` from what was read ahead on this client's link in the
// current scope, reading ahead first when this is the link's first query in it; nothing when
// the query has to go to the controller. Each answer is given once. A link error while reading
// ahead is returned.
Result<std::optional<framex::FrameModel>> answerAhead(UdpClient& client,
                                                      const std::vector<Address>& addresses);

// Forgets what was read ahead on this client's link: something was set there.
void forgetAhead(const UdpClient& client);

}  // namespace quorvel::kv4590
