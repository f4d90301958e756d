#pragma once
// Site and network records (data class 2), with their JSON keys.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// The controller's own IPv4 settings, each a dotted text a.b.c.d.
struct IpAddr {
    std::string Ip;
    std::string Mask;
    std::string Gateway;

    bool operator==(const IpAddr&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("ip", &IpAddr::Ip), field("mask", &IpAddr::Mask),
                          field("gateway", &IpAddr::Gateway)};
    }
};

// Where the controller reports to: the upper computer's address and UDP port.
struct UpperIpInfo {
    std::string Ip;
    std::int64_t Port = 0;

    bool operator==(const UpperIpInfo&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("ip", &UpperIpInfo::Ip), field("port", &UpperIpInfo::Port)};
    }
};

}  // namespace quorvel::signal
