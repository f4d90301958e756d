// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<CountDown> UdpClient::ReadCountDown() { return notImplemented("ReadCountDown"); }
Result<FlashConfig> UdpClient::ReadFlashConfig() { return notImplemented("ReadFlashConfig"); }
Result<std::vector<JumperAddress>> UdpClient::ReadJumperAddress() { return notImplemented("ReadJumperAddress"); }
Status UdpClient::WriteCountDown(const CountDown&) { return notImplemented("WriteCountDown"); }
Status UdpClient::WriteFlashConfig(const FlashConfig&) { return notImplemented("WriteFlashConfig"); }
Status UdpClient::WriteJumperAddress(const std::vector<JumperAddress>&) { return notImplemented("WriteJumperAddress"); }

}  // namespace quorvel::kv4590
