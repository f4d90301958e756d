// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<std::vector<DailyPlan>> UdpClient::ReadDailyPlan(const std::vector<std::int64_t>&) { return notImplemented("ReadDailyPlan"); }
Result<std::int64_t> UdpClient::ReadDailyPlanNum() { return notImplemented("ReadDailyPlanNum"); }
Result<std::vector<YearlyPlan>> UdpClient::ReadSchedulingData(const std::vector<std::int64_t>&) { return notImplemented("ReadSchedulingData"); }
Result<std::int64_t> UdpClient::ReadSchedulingNum() { return notImplemented("ReadSchedulingNum"); }
Status UdpClient::WriteDailyPlan(const std::vector<DailyPlan>&) { return notImplemented("WriteDailyPlan"); }
Status UdpClient::WriteSchedulingData(const std::vector<YearlyPlan>&) { return notImplemented("WriteSchedulingData"); }

}  // namespace quorvel::kv4590
