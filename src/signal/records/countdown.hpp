#pragma once
// Countdown displays, their flash trigger and the jumper address of each phase's display.
#include <cstdint>
#include <string>
#include <vector>

#include "signal/json.hpp"

namespace quorvel::signal {

// On write, Type -1, Baudrate 0 and FlashTime 0 each leave their setting unchanged.
struct CountDown {
    std::int64_t Type = 0;       // working mode: 0 learning, 1 pulse-triggered, 2 GB2014
    std::int64_t Baudrate = 0;   // bits per second
    std::int64_t FlashTime = 0;  // pulse length code, 3..10 = 150..500 ms

    bool operator==(const CountDown&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("type", &CountDown::Type), field("baudrate", &CountDown::Baudrate),
                          field("flash_time", &CountDown::FlashTime)};
    }
};

// On write, 0 leaves a field unchanged.
struct FlashConfig {
    std::int64_t Phase = 0;
    std::int64_t Second = 0;  // trigger seconds

    bool operator==(const FlashConfig&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("phase", &FlashConfig::Phase),
                          field("second", &FlashConfig::Second)};
    }
};

struct JumperAddress {
    std::int64_t Phase = 0;    // the element of object 201.4
    std::int64_t Address = 0;  // jumper address set on that display

    bool operator==(const JumperAddress&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{field("phase", &JumperAddress::Phase),
                          field("address", &JumperAddress::Address)};
    }
};

// The page-facing countdown record: the CountDown fields at the top level, the flash trigger
// seconds and the jumper list.
struct CountDowns : CountDown {
    std::int64_t Second = 0;
    std::vector<JumperAddress> Jumper;

    bool operator==(const CountDowns&) const = default;
    static constexpr auto jsonFields() {
        return std::tuple{
            field("type", &CountDowns::Type), field("baudrate", &CountDowns::Baudrate),
            field("flash_time", &CountDowns::FlashTime), field("second", &CountDowns::Second),
            field("jumper", &CountDowns::Jumper)};
    }
};

}  // namespace quorvel::signal
