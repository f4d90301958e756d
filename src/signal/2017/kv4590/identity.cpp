// Stubs until the family is implemented.
#include "signal/2017/kv4590/udp_client.hpp"

namespace quorvel::kv4590 {

Status UdpClient::GpsTiming() { return notImplemented("GpsTiming"); }
Result<std::int64_t> UdpClient::ReadClockSign() { return notImplemented("ReadClockSign"); }
Result<std::int64_t> UdpClient::ReadCrossNum() { return notImplemented("ReadCrossNum"); }
Result<std::int64_t> UdpClient::ReadDeviceID() { return notImplemented("ReadDeviceID"); }
Result<std::string> UdpClient::ReadDeviceNo() { return notImplemented("ReadDeviceNo"); }
Result<IpAddr> UdpClient::ReadIPV4() { return notImplemented("ReadIPV4"); }
Result<std::string> UdpClient::ReadInstallCross() { return notImplemented("ReadInstallCross"); }
Result<std::string> UdpClient::ReadParamDate() { return notImplemented("ReadParamDate"); }
Result<std::string> UdpClient::ReadProduct() { return notImplemented("ReadProduct"); }
Result<std::string> UdpClient::ReadProductDate() { return notImplemented("ReadProductDate"); }
Result<std::string> UdpClient::ReadTime() { return notImplemented("ReadTime"); }
Result<std::int64_t> UdpClient::ReadTimeZone() { return notImplemented("ReadTimeZone"); }
Result<UpperIpInfo> UdpClient::ReadUpperComputerIPV4() { return notImplemented("ReadUpperComputerIPV4"); }
Status UdpClient::WriteCrossNum(std::int64_t) { return notImplemented("WriteCrossNum"); }
Status UdpClient::WriteDeviceID(std::int64_t) { return notImplemented("WriteDeviceID"); }
Status UdpClient::WriteIPV4(const IpAddr&) { return notImplemented("WriteIPV4"); }
Status UdpClient::WriteInstallCross(const std::string&) { return notImplemented("WriteInstallCross"); }
Result<bool> UdpClient::WriteParamDate(const TimePoint&) { return notImplemented("WriteParamDate"); }
Status UdpClient::WriteTime(const TimePoint&) { return notImplemented("WriteTime"); }
Status UdpClient::WriteTimeZone(std::int64_t) { return notImplemented("WriteTimeZone"); }
Status UdpClient::WriteUpperComputerIPV4(const UpperIpInfo&) { return notImplemented("WriteUpperComputerIPV4"); }

}  // namespace quorvel::kv4590
