#pragma once
// Phases and phase safety (data classes 4, 6 and 7): the pure conversions between replies and
// records.
#include <cstdint>
#include <optional>
#include <vector>

#include "signal/2017/framex/frame.hpp"
#include "signal/records/phase.hpp"

namespace quorvel::kv4590 {

// Attribute numbers of the phase table 4.2 that the right-of-way settings use.
inline constexpr std::uint8_t kPhaseMinGreen = 27;

// The items of all replies, grouped into one record per element; the attribute picks the field.
// Records in the order their element first appears. Nothing when a one-byte field carries no
// value or the demand set is shorter than 8 bytes.
std::optional<std::vector<signal::PhaseConfig>> toPhaseConfigs(
    const std::vector<framex::FrameData>& items);
// The items WritePhaseConfig sets, one frame each, in record order.
std::vector<framex::FrameData> phaseConfigItems(const std::vector<signal::PhaseConfig>& configs);

std::optional<std::vector<signal::PhaseLamp>> toPhaseLamps(const framex::FrameModel& reply);
std::vector<framex::FrameData> phaseLampItems(const std::vector<signal::PhaseLamp>& lamps);

// Grouped by element: attribute 2 shield, 3 forbidden.
std::optional<std::vector<signal::PhaseControl>> toPhaseControls(const framex::FrameModel& reply);
std::vector<framex::FrameData> phaseControlItems(const std::vector<signal::PhaseControl>& controls);

std::optional<std::vector<signal::PhaseConflict>> toPhaseConflicts(const framex::FrameModel& reply);
std::vector<framex::FrameData> phaseConflictItems(
    const std::vector<signal::PhaseConflict>& conflicts);

// The 64-byte per-phase value: byte k holds the seconds of phase k+1; 0 is no time.
std::vector<signal::LaterSecond> perPhaseSeconds(bytex::ByteView value);
// Later entries for the same phase win; phases outside 1..64 are dropped.
bytex::Bytes perPhaseValue(const std::vector<signal::LaterSecond>& seconds);

// Late start (attribute 3) and early end (attribute 4) of the stage table 6.2.
inline constexpr std::uint8_t kLaterStart = 3;
inline constexpr std::uint8_t kEarlyEnd = 4;
std::vector<signal::LaterEarly> toLaterEarlies(const framex::FrameModel& reply);
std::vector<framex::FrameData> laterEarlyItems(std::uint8_t attribute,
                                               const std::vector<signal::LaterEarly>& stages);

std::vector<signal::GreenSeptum> toGreenSepta(const framex::FrameModel& reply);
std::vector<framex::FrameData> greenSeptumItems(const std::vector<signal::GreenSeptum>& septa);

}  // namespace quorvel::kv4590
