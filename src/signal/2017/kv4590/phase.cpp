// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<std::vector<LaterEarly>> UdpClient::ReadEarlyEnd() { return notImplemented("ReadEarlyEnd"); }
Result<std::vector<GreenSeptum>> UdpClient::ReadGreenSeptum(const std::vector<std::int64_t>&) { return notImplemented("ReadGreenSeptum"); }
Result<std::vector<LaterEarly>> UdpClient::ReadLaterStart(const std::vector<std::int64_t>&) { return notImplemented("ReadLaterStart"); }
Result<std::vector<PhaseConfig>> UdpClient::ReadPhaseConfig(const std::vector<std::int64_t>&) { return notImplemented("ReadPhaseConfig"); }
Result<std::vector<PhaseConflict>> UdpClient::ReadPhaseConflict(const std::vector<std::int64_t>&) { return notImplemented("ReadPhaseConflict"); }
Result<std::vector<PhaseControl>> UdpClient::ReadPhaseControl() { return notImplemented("ReadPhaseControl"); }
Result<std::vector<PhaseLamp>> UdpClient::ReadPhaseLamp() { return notImplemented("ReadPhaseLamp"); }
Result<std::int64_t> UdpClient::ReadPhaseNum() { return notImplemented("ReadPhaseNum"); }
Status UdpClient::WriteEarlyEnd(const std::vector<LaterEarly>&) { return notImplemented("WriteEarlyEnd"); }
Status UdpClient::WriteGreenSeptum(const std::vector<GreenSeptum>&) { return notImplemented("WriteGreenSeptum"); }
Status UdpClient::WriteLaterStart(const std::vector<LaterEarly>&) { return notImplemented("WriteLaterStart"); }
Status UdpClient::WritePhaseConfig(const std::vector<PhaseConfig>&) { return notImplemented("WritePhaseConfig"); }
Status UdpClient::WritePhaseConflict(const std::vector<PhaseConflict>&) { return notImplemented("WritePhaseConflict"); }
Status UdpClient::WritePhaseControl(const std::vector<PhaseControl>&) { return notImplemented("WritePhaseControl"); }
Status UdpClient::WritePhaseLamp(const std::vector<PhaseLamp>&) { return notImplemented("WritePhaseLamp"); }

}  // namespace quorvel::kv4590
