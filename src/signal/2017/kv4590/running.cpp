// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Status UdpClient::AppointPlan(std::int64_t, std::int64_t) { return notImplemented("AppointPlan"); }
Status UdpClient::AppointRunModel(std::int64_t, std::int64_t) { return notImplemented("AppointRunModel"); }
Status UdpClient::AppointStage(std::int64_t, const quorvel::signal::AppointStage&) { return notImplemented("AppointStage"); }
Status UdpClient::QuitAppoint(std::int64_t) { return notImplemented("QuitAppoint"); }
Result<Running> UdpClient::ReadRunning() { return notImplemented("ReadRunning"); }
Result<StatusControl> UdpClient::RunState(std::int64_t) { return notImplemented("RunState"); }

}  // namespace quorvel::kv4590
