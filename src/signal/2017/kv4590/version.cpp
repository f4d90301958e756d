// The software version: the worked read every controller answers first.
#include <cstdio>

#include "signal/2017/kv4590/request.hpp"

namespace quorvel::kv4590 {

namespace {
constexpr Address kSoftwareVersion{1, 2, 0, 0};
}

Result<std::string> UdpClient::ReadDeviceVersion() {
    auto reply = transact(*this, framex::kQuery, {queryItem(kSoftwareVersion)});
    if (!reply) return std::unexpected(reply.error());
    // What does not decode as a frame (junk, a short datagram, nothing) was no answer, and fails
    // as every other read does; a frame the controller sent refusing the query means no version.
    if (!*reply) return fail(std::string(kReadError));
    if (!passes(ReplyTest::StrictQuery, *reply)) return std::string();
    // A reply without the four version bytes is a malformed answer: refused as a read.
    auto v = valueAt(**reply, 0, 4);
    if (!v) return fail(std::string(kReadError));
    char text[20];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
    return std::string(text);
}

}  // namespace quorvel::kv4590
