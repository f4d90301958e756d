// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<std::vector<Plan>> UdpClient::ReadPlan(const std::vector<std::int64_t>&) { return notImplemented("ReadPlan"); }
Result<std::int64_t> UdpClient::ReadPlanNum() { return notImplemented("ReadPlanNum"); }
Result<std::vector<Scheme>> UdpClient::ReadScheme(const std::vector<std::int64_t>&) { return notImplemented("ReadScheme"); }
Status UdpClient::WritePlan(const std::vector<Plan>&) { return notImplemented("WritePlan"); }
Status UdpClient::WriteScheme(const std::vector<Scheme>&) { return notImplemented("WriteScheme"); }

}  // namespace quorvel::kv4590
