#pragma once
// Conversions between the pages' records and the controller client's, without any exchange.
#include <cstdint>
#include <string>
#include <vector>

#include "operation/records.hpp"
#include "signal/client.hpp"

namespace quorvel::operation {

// Controller plans as lists of steps, in the order given. A plan without stage numbers is left
// out; a step whose duration is missing from the (shorter) time chain gets duration 0.
std::vector<Plan> plansForPages(const std::vector<signal::Plan>& plans);
// Page plans as the controller's two parallel chains; every other field 0 or empty.
std::vector<signal::Plan> plansForController(const std::vector<Plan>& plans);

// The countdown record of the pages from the controller's three objects.
signal::CountDowns joinCountDowns(const signal::CountDown& countDown,
                                  const signal::FlashConfig& flash,
                                  const std::vector<signal::JumperAddress>& jumpers);

// "2024-03-05 07:08:09" in this computer's local time.
std::string localClockText(std::chrono::system_clock::time_point t);
// "07:05".
std::string intervalTimeText(std::int64_t hour, std::int64_t minute);
// Whole hours east of UTC, the fraction dropped toward zero (-5400 s gives -1).
std::int64_t zoneHours(std::int64_t seconds);

}  // namespace quorvel::operation
