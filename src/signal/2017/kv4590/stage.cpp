// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<std::vector<StageExigence>> UdpClient::ReadExigenceConfig(const std::vector<std::int64_t>&) { return notImplemented("ReadExigenceConfig"); }
Result<std::vector<Stage>> UdpClient::ReadPhaseStage(const std::vector<std::int64_t>&) { return notImplemented("ReadPhaseStage"); }
Result<std::vector<StageControl>> UdpClient::ReadPhaseStageControl(const std::vector<std::int64_t>&) { return notImplemented("ReadPhaseStageControl"); }
Result<std::int64_t> UdpClient::ReadPhaseStageNum() { return notImplemented("ReadPhaseStageNum"); }
Result<std::vector<StageStatus>> UdpClient::ReadPhaseStageStatus(const std::vector<std::int64_t>&) { return notImplemented("ReadPhaseStageStatus"); }
Result<std::vector<StagePriority>> UdpClient::ReadPriorityConfig(const std::vector<std::int64_t>&) { return notImplemented("ReadPriorityConfig"); }
Status UdpClient::WriteExigenceConfig(const std::vector<StageExigence>&) { return notImplemented("WriteExigenceConfig"); }
Status UdpClient::WritePhaseStage(const std::vector<Stage>&) { return notImplemented("WritePhaseStage"); }
Status UdpClient::WritePhaseStageControl(const std::vector<StageControl>&) { return notImplemented("WritePhaseStageControl"); }
Status UdpClient::WritePriorityConfig(const std::vector<StagePriority>&) { return notImplemented("WritePriorityConfig"); }

}  // namespace quorvel::kv4590
