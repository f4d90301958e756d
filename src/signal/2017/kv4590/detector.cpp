// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Result<DetectorConfig> UdpClient::ReadDetectorConfig(std::int64_t) { return notImplemented("ReadDetectorConfig"); }
Result<DetectorData> UdpClient::ReadDetectorData(std::int64_t) { return notImplemented("ReadDetectorData"); }
Result<std::int64_t> UdpClient::ReadDetectorNum() { return notImplemented("ReadDetectorNum"); }
Status UdpClient::WriteDetectorConfig(const DetectorConfig&) { return notImplemented("WriteDetectorConfig"); }

}  // namespace quorvel::kv4590
