/*
 * Turns the client's plan, countdown and time values into the forms the pages show, and plans back
 * again, keeping no state between calls. The stage chain leads when a plan's two chains become one
 * list of steps: stages {1, 2, 3} with times {30, 20} give durations 30, 20 and 0. On the way back
 * each step adds one entry to both chains, so they come out equally long.
 */
#include "operation/convert.hpp"

#include <cstdio>
#include <ctime>

#include "platform/calendar.hpp"

namespace quorvel::operation {

std::vector<Plan> plansForPages(const std::vector<signal::Plan>& plans) {
    std::vector<Plan> out;
    for (const auto& p : plans) {
        if (p.StageNoChain.empty()) continue;
        Plan plan{.No = p.PlanNo, .Stage = {}};
        plan.Stage.reserve(p.StageNoChain.size());
        for (std::size_t j = 0; j < p.StageNoChain.size(); ++j) {
            std::int64_t duration = j < p.StageTimeChain.size() ? p.StageTimeChain[j] : 0;
            plan.Stage.push_back({.StageNo = p.StageNoChain[j], .Duration = duration});
        }
        out.push_back(std::move(plan));
    }
    return out;
}

std::vector<signal::Plan> plansForController(const std::vector<Plan>& plans) {
    std::vector<signal::Plan> out;
    out.reserve(plans.size());
    for (const auto& p : plans) {
        signal::Plan plan;
        plan.PlanNo = p.No;
        for (const auto& step : p.Stage) {
            plan.StageNoChain.push_back(step.StageNo);
            plan.StageTimeChain.push_back(step.Duration);
        }
        out.push_back(std::move(plan));
    }
    return out;
}

signal::CountDowns joinCountDowns(const signal::CountDown& countDown,
                                  const signal::FlashConfig& flash,
                                  const std::vector<signal::JumperAddress>& jumpers) {
    signal::CountDowns out;
    // Assigning through the base reference copies all inherited fields at once and leaves Second
    // and Jumper to the lines below.
    static_cast<signal::CountDown&>(out) = countDown;
    out.Second = flash.Second;
    out.Jumper = jumpers;
    return out;
}

std::string localClockText(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    const std::tm tm = platform::localCalendar(secs);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

std::string intervalTimeText(std::int64_t hour, std::int64_t minute) {
    // Width 2 is a minimum, so larger values print in full. Two 64-bit numbers of 20 characters,
    // the colon and the end mark need 42 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%0*lld:%0*lld", 2, static_cast<long long>(hour), 2,
                  static_cast<long long>(minute));
    return text;
}

std::int64_t zoneHours(std::int64_t seconds) {
    return seconds / 3600;
}

}  // namespace quorvel::operation
