// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<std::vector<LightingGroupConfig>> UdpClient::ReadLightingGroupConfig() { return notImplemented("ReadLightingGroupConfig"); }
Result<std::vector<LightingGroupControl>> UdpClient::ReadLightingGroupControl() { return notImplemented("ReadLightingGroupControl"); }
Result<std::int64_t> UdpClient::ReadLightingGroupNum() { return notImplemented("ReadLightingGroupNum"); }
Result<std::vector<LightingGroupState>> UdpClient::ReadLightingGroupState() { return notImplemented("ReadLightingGroupState"); }
Status UdpClient::WriteLightingGroupConfig(const std::vector<LightingGroupConfig>&) { return notImplemented("WriteLightingGroupConfig"); }
Status UdpClient::WriteLightingGroupControl(const std::vector<LightingGroupControl>&) { return notImplemented("WriteLightingGroupControl"); }
Status UdpClient::WriteLightingGroupState(const std::vector<LightingGroupState>&) { return notImplemented("WriteLightingGroupState"); }

}  // namespace quorvel::kv4590
