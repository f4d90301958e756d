#include "intersection.hpp"

#include <algorithm>
#include <ctime>
#include <set>

#include "platform/calendar.hpp"

namespace quorvel::sim {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

bool isSpecial(int mode) {
    return mode >= kYellowFlash && mode <= kPedestrianGreen;
}

bool isCrossing(int mode) {
    return mode == kCrossingTwoStage || mode == kCrossingOneStage;
}

// 8 bytes, one 64-bit big-endian number whose bit p-1 stands for p.
std::set<int> numberSet(const bytex::Bytes& v) {
    std::set<int> out;
    for (std::size_t j = 0; j < v.size() && j < 8; ++j)
        for (int b = 0; b < 8; ++b)
            if (v[j] >> b & 1) out.insert(static_cast<int>(7 - j) * 8 + b + 1);
    return out;
}

bytex::Bytes two(int n) {
    auto u = static_cast<std::uint16_t>(std::clamp(n, 0, 0xFFFF));
    return {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

std::uint8_t low(int n) {
    return static_cast<std::uint8_t>(n);
}

// Motor-vehicle phases are the odd ones, pedestrian phases the even ones, as the pages name
// phases 1 to 4 (motor 1, pedestrian 1, motor 2, pedestrian 2).
bool isPedestrianPhase(int phase) {
    return phase % 2 == 0;
}

}  // namespace

int Intersection::byteAt(Key k, std::size_t i) const {
    auto v = store_.get(k);
    return v && v->size() > i ? (*v)[i] : 0;
}

std::vector<int> Intersection::elements(std::uint8_t type, std::uint8_t obj,
                                        std::uint8_t prop) const {
    std::vector<int> out;
    for (const auto& [k, v] : store_.match(Key{type, obj, prop, 0}))
        if (k.item != 0) out.push_back(k.item);
    return out;
}

std::vector<int> Intersection::phasesOf(int stage) const {
    auto v = store_.get(Key{6, 2, 2, low(stage)});
    // Without a stage table, stage s releases phase s.
    if (!v) return {stage};
    auto s = numberSet(*v);
    return {s.begin(), s.end()};
}

std::vector<Step> Intersection::stepsFor(int mode, int plan) const {
    std::vector<Step> steps;
    if (isCrossing(mode)) {
        // A crossing scheme: motor-vehicle green in stage 1, pedestrian green in stage 2.
        auto motor = store_.get(Key{202, 2, 2, low(plan)});
        auto walk = store_.get(Key{202, 2, 3, low(plan)});
        auto seconds = [](const std::optional<bytex::Bytes>& v) {
            return v && v->size() == 2 ? (*v)[0] << 8 | (*v)[1] : 0;
        };
        if (seconds(motor) > 0) steps.push_back({1, seconds(motor)});
        if (seconds(walk) > 0) steps.push_back({2, seconds(walk)});
        if (!steps.empty()) return steps;
    }
    auto stages = store_.get(Key{9, 2, 6, low(plan)});
    auto times = store_.get(Key{9, 2, 7, low(plan)});
    if (!stages || !times || stages->size() < 16 || times->size() < 32) return steps;
    for (std::size_t k = 1; k <= 16; ++k) {
        int stage = (*stages)[16 - k];
        int secs = (*times)[32 - 2 * k] << 8 | (*times)[33 - 2 * k];
        if (stage != 0 && secs > 0) steps.push_back({stage, secs});
    }
    return steps;
}

std::chrono::system_clock::time_point Intersection::clockNow() const {
    return std::chrono::system_clock::now() + clockOffset_;
}

Intersection::Schedule Intersection::scheduled() const {
    std::time_t t = std::chrono::system_clock::to_time_t(clockNow());
    const std::tm lt = platform::localCalendar(t);

    // The annual plan that marks today's month, day and weekday with the highest priority
    // picks the daily plan; without one, daily plan 1 runs.
    int daily = 1, best = -1;
    for (int n : elements(12, 2, 7)) {
        auto months = store_.get(Key{12, 2, 5, low(n)});
        auto days = store_.get(Key{12, 2, 6, low(n)});
        auto week = store_.get(Key{12, 2, 4, low(n)});
        if (!months || months->size() < 2 || !days || days->size() < 4 || !week || week->empty())
            continue;
        unsigned monthMask = (*months)[0] << 8 | (*months)[1];
        std::uint32_t dayMask =
            std::uint32_t{(*days)[0]} << 24 | (*days)[1] << 16 | (*days)[2] << 8 | (*days)[3];
        // Weekday bits 1 to 6 are Monday to Saturday, bit 0 Sunday: the C library's numbering.
        if (!(monthMask >> (lt.tm_mon + 1) & 1) || !(dayMask >> (lt.tm_mday - 1) & 1) ||
            !((*week)[0] >> lt.tm_wday & 1))
            continue;
        int priority = byteAt(Key{12, 2, 3, low(n)});
        if (priority > best) {
            best = priority;
            daily = byteAt(Key{12, 2, 7, low(n)});
        }
    }

    // The interval that started last before now; before the first one of the day, the last
    // one of the day before still runs.
    Schedule out;
    auto starts = store_.get(Key{11, 2, 3, low(daily)});
    auto plans = store_.get(Key{11, 2, 4, low(daily)});
    auto modes = store_.get(Key{11, 2, 5, low(daily)});
    if (!starts || starts->size() < 96 || !plans || plans->size() < 48 || !modes ||
        modes->size() < 48)
        return out;
    const int nowMinute = lt.tm_hour * 60 + lt.tm_min;
    int bestToday = -1, bestAny = -1;
    for (int k = 1; k <= 48; ++k) {
        int mode = (*modes)[48 - k];
        if (mode == 0 || mode == 255) continue;
        int start = (*starts)[96 - 2 * k] * 60 + (*starts)[97 - 2 * k];
        Schedule s{mode, (*plans)[48 - k]};
        if (start <= nowMinute && start > bestToday) {
            bestToday = start;
            out = s;
        }
        if (bestToday < 0 && start > bestAny) {
            bestAny = start;
            out = s;
        }
    }
    return out;
}

void Intersection::showSpecial(Live& live) const {
    live.stage = 0;
    live.stageStatus = kNotReleased;
    live.runTime = live.remaining = 0;
    for (auto& [phase, lamp] : live.phaseLamp) {
        switch (live.mode) {
            case kYellowFlash:
                lamp = kYellowFlashing;
                break;
            case kAllRed:
                lamp = kRed;
                break;
            case kLampsOff:
                lamp = kOff;
                break;
            case kMotorGreen:
                lamp = isPedestrianPhase(phase) ? kRed : kGreen;
                break;
            default:
                lamp = isPedestrianPhase(phase) ? kGreen : kRed;
                break;
        }
    }
}

Live Intersection::runCycle(int mode, int plan, SteadyTime now,
                            std::map<int, std::uint8_t> phases) {
    Live live;
    live.phaseLamp = std::move(phases);
    live.mode = mode;
    live.plan = plan;
    auto steps = stepsFor(mode, plan);
    if (steps.empty() && plan != 1) {
        // A plan without steps cannot run; the controller falls back to plan 1.
        live.plan = plan = 1;
        steps = stepsFor(mode, plan);
    }
    for (auto& [phase, lamp] : live.phaseLamp) lamp = kRed;
    if (steps.empty()) return live;

    const bool changed =
        !cycleStarted_ || cycle_.mode != mode || cycle_.plan != plan || cycle_.steps != steps;
    if (restart_) {
        std::size_t first = 0;
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].stage == restart_->afterStage) {
                first = (i + 1) % steps.size();
                break;
            }
        cycle_ = Cycle{mode, plan, steps, std::min(restart_->at, now), first};
        restart_.reset();
    } else if (changed) {
        cycle_ = Cycle{mode, plan, steps, now, 0};
    }
    cycleStarted_ = true;

    const std::size_t n = steps.size();
    std::int64_t total = 0;
    for (auto s : steps) total += s.seconds * 1000;
    std::int64_t elapsed =
        std::max<std::int64_t>(0, duration_cast<milliseconds>(now - cycle_.anchor).count());
    elapsed %= total;
    std::size_t i = cycle_.first % n;
    while (elapsed >= steps[i].seconds * 1000) {
        elapsed -= steps[i].seconds * 1000;
        i = (i + 1) % n;
    }
    const Step cur = steps[i], prev = steps[(i + n - 1) % n], next = steps[(i + 1) % n];
    const std::int64_t remainingMs = cur.seconds * 1000 - elapsed;
    live.stage = cur.stage;
    live.runTime = static_cast<int>(elapsed / 1000);
    live.remaining = cur.seconds - live.runTime;

    // The stage that opens a (re)started cycle follows no other: nothing gains there.
    const bool opening =
        i == cycle_.first % n &&
        duration_cast<milliseconds>(now - cycle_.anchor).count() < cur.seconds * 1000;
    // A crossing scheme's stage 1 releases the motor-vehicle phases, its stage 2 the
    // pedestrian ones; a plan's stages release the phases of the stage table.
    auto released = [&](int stage) {
        if (!isCrossing(mode)) return phasesOf(stage);
        std::vector<int> out;
        for (const auto& [p, lamp] : live.phaseLamp)
            if (isPedestrianPhase(p) == (stage == 2)) out.push_back(p);
        return out;
    };
    auto curSet = released(cur.stage), nextSet = released(next.stage),
         prevSet = opening ? curSet : released(prev.stage);
    auto in = [](const std::vector<int>& s, int p) {
        return std::find(s.begin(), s.end(), p) != s.end();
    };
    for (int p : curSet) live.phaseLamp.try_emplace(p, kRed);
    bool transition = false;
    for (auto& [p, lamp] : live.phaseLamp) {
        if (!in(curSet, p)) continue;  // red
        lamp = kGreen;
        const auto ph = low(p);
        // Seconds of phase p in the stage's late-start and early-end values (byte p-1).
        auto perPhase = [&](std::uint8_t prop) -> std::int64_t {
            return byteAt(Key{6, 2, prop, low(cur.stage)}, static_cast<std::size_t>(p - 1)) * 1000;
        };
        if (n > 1 && !in(nextSet, p)) {
            // Losing the right of way: the losing steps end the phase's green, which an early
            // end brings forward; red after them.
            static constexpr std::uint8_t kDefault[3] = {kGreenFlash, kYellow, kRed};
            std::int64_t lose = 0;
            for (int j = 0; j < 3; ++j) lose += byteAt(Key{4, 2, low(4 + 2 * j), ph}) * 1000;
            const std::int64_t early = perPhase(4);
            if (remainingMs <= lose + early && (lose > 0 || early > 0)) {
                transition = true;
                lamp = kRed;
                std::int64_t at = lose + early - remainingMs;
                for (int j = 0; j < 3; ++j) {
                    std::int64_t len = byteAt(Key{4, 2, low(4 + 2 * j), ph}) * 1000;
                    if (at < len) {
                        int type = byteAt(Key{4, 2, low(3 + 2 * j), ph});
                        lamp = type ? low(type) : kDefault[j];
                        break;
                    }
                    at -= len;
                }
                continue;
            }
        }
        if (n > 1 && !in(prevSet, p)) {
            // Gaining it: red through a late start, then the gaining steps open the green.
            std::int64_t at = elapsed - perPhase(3);
            if (at < 0) {
                lamp = kRed;
                continue;
            }
            for (int j = 0; j < 3; ++j) {
                std::int64_t len = byteAt(Key{4, 2, low(10 + 2 * j), ph}) * 1000;
                if (at < len) {
                    int type = byteAt(Key{4, 2, low(9 + 2 * j), ph});
                    if (type) lamp = low(type);
                    break;
                }
                at -= len;
            }
        }
    }
    live.stageStatus = transition ? kTransition : kReleasing;
    return live;
}

Live Intersection::evaluate(SteadyTime now) {
    // A hold that ran out hands the intersection back to what ran before it, continuing after
    // the held stage from the moment the hold ended.
    if (hold_ && hold_->seconds > 0 && now >= hold_->since + seconds(hold_->seconds)) {
        restart_ = Restart{hold_->since + seconds(hold_->seconds), hold_->stage};
        hold_.reset();
        if (forcedMode_ == kCentralManual) forcedMode_.reset();
    }

    const Schedule sc = scheduled();
    Live live;
    for (int p : elements(4, 2, 2)) live.phaseLamp[p] = kRed;
    for (int p = 1; p <= 4; ++p) live.phaseLamp.try_emplace(p, kRed);
    const int plan = forcedPlan_.value_or(sc.plan);

    if (forcedMode_ && isSpecial(*forcedMode_)) {
        live.mode = *forcedMode_;
        live.plan = plan;
        showSpecial(live);
        return live;
    }
    if (hold_) {
        live.mode = kCentralManual;
        live.plan = cycleStarted_ ? cycle_.plan : plan;
        live.stage = hold_->stage;
        live.stageStatus = kReleasing;
        live.runTime = static_cast<int>(duration_cast<seconds>(now - hold_->since).count());
        live.remaining = hold_->seconds > 0 ? std::max(0, hold_->seconds - live.runTime) : 0;
        for (int p : phasesOf(hold_->stage)) live.phaseLamp[p] = kGreen;
        return live;
    }
    int mode = sc.mode;
    if (forcedMode_ && isCrossing(*forcedMode_))
        mode = *forcedMode_;
    else if (forcedPlan_ || forcedMode_ == kCentralAdaptive)
        mode = kCentralAdaptive;
    if (isSpecial(mode)) {
        live.mode = mode;
        live.plan = plan;
        showSpecial(live);
        return live;
    }
    return runCycle(mode, plan, now, std::move(live.phaseLamp));
}

std::uint8_t Intersection::lampGroupState(int group, const Live& live) const {
    if (auto it = lampOverride_.find(group); it != lampOverride_.end()) return it->second;
    if (live.mode == kYellowFlash) return kYellowFlashing;
    if (live.mode == kAllRed) return kRed;
    if (live.mode == kLampsOff) return kOff;
    bool phaseTable = false;
    for (const auto& [k, v] : store_.match(Key{4, 2, 2, 0})) {
        if (k.item == 0) continue;
        phaseTable = true;
        if (numberSet(v).contains(group)) {
            auto it = live.phaseLamp.find(k.item);
            return it != live.phaseLamp.end() ? it->second : kRed;
        }
    }
    // Without a phase table, lamp group g belongs to phase g.
    if (!phaseTable)
        if (auto it = live.phaseLamp.find(group); it != live.phaseLamp.end()) return it->second;
    return kOff;
}

void Intersection::start(SteadyTime now) {
    auto ensure = [&](Key k, bytex::Bytes v) {
        if (!store_.has(k)) store_.put(k, std::move(v));
    };
    ensure(Key{17, 1, 2, 0}, {0, 0, 0});
    ensure(Key{17, 1, 3, 0}, {0});
    ensure(Key{17, 1, 4, 1}, {0});
    refresh(now);
}

void Intersection::refresh(SteadyTime now) {
    const Live live = evaluate(now);
    auto phase = [&](int p) {
        auto it = live.phaseLamp.find(p);
        return it != live.phaseLamp.end() ? it->second : kRed;
    };
    auto rt = two(live.runTime), rem = two(live.remaining);
    store_.put(Key{203, 1, 0, 0},
               {phase(1), phase(2), phase(3), phase(4), live.stageStatus, rt[0], rt[1], rem[0],
                rem[1], low(live.mode), low(live.plan), low(live.stage)});
    store_.put(Key{13, 2, 2, 1}, {low(live.mode)});
    store_.put(Key{13, 2, 3, 1}, {low(live.plan)});
    store_.put(Key{13, 2, 4, 1}, {low(live.stage)});

    auto stages = elements(6, 2, 2);
    if (stages.empty()) stages = {1, 2, 3, 4};
    for (int s : stages) {
        const bool current = s == live.stage;
        store_.put(Key{6, 3, 2, low(s)}, {current ? live.stageStatus : kNotReleased});
        store_.put(Key{6, 3, 3, low(s)}, two(current ? live.runTime : 0));
        store_.put(Key{6, 3, 4, low(s)}, two(current ? live.remaining : 0));
    }

    auto groups = elements(3, 2, 2);
    if (groups.empty()) groups = elements(3, 3, 2);
    if (groups.empty()) groups = {1, 2, 3, 4};
    for (int g : groups) store_.put(Key{3, 3, 2, low(g)}, {lampGroupState(g, live)});

    std::time_t t = std::chrono::system_clock::to_time_t(clockNow());
    const std::tm lt = platform::localCalendar(t);
    const int year = lt.tm_year + 1900;
    store_.put(Key{13, 1, 11, 0},
               {static_cast<std::uint8_t>(year >> 8), low(year), low(lt.tm_mon + 1),
                low(lt.tm_mday), low(lt.tm_hour), low(lt.tm_min), low(lt.tm_sec)});
}

bool Intersection::accepts(Key k, bytex::ByteView v) const {
    if (k == Key{17, 1, 2, 0}) {
        if (v.size() != 3 || v[0] == 0) return false;
        return store_.has(Key{6, 2, 2, v[0]}) || elements(6, 2, 2).empty();
    }
    if (k == Key{17, 1, 3, 0}) return v.size() == 1 && v[0] != 0 && store_.has(Key{9, 2, 6, v[0]});
    if (k == Key{17, 1, 4, 1}) {
        if (v.size() != 1) return false;
        int m = v[0];
        return m == kCentralAdaptive || m == kCentralManual || m == kGiveBack || m == kFixedCycle ||
               isCrossing(m) || isSpecial(m);
    }
    if (k == Key{13, 1, 11, 0})
        return v.size() == 7 && v[2] >= 1 && v[2] <= 12 && v[3] >= 1 && v[3] <= 31 && v[4] < 24 &&
               v[5] < 60 && v[6] < 60;
    return true;
}

void Intersection::followTables(Key k) {
    if (k.type == 9 && k.obj == 2 && (k.prop == 6 || k.prop == 7)) {
        // A plan's cycle length, intersection number and appearance types follow its steps.
        const auto steps = stepsFor(kFixedCycle, k.item);
        int cycle = 0;
        bytex::Bytes appear(16, 0);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            cycle += steps[i].seconds;
            if (i < 16) appear[15 - i] = 16;  // fixed appearance, step 1 in the last byte
        }
        store_.put(Key{9, 2, 3, k.item}, two(cycle));
        store_.put(Key{9, 2, 2, k.item}, {low(steps.empty() ? 0 : 1)});
        if (store_.has(Key{9, 2, 8, k.item})) store_.put(Key{9, 2, 8, k.item}, appear);
        int plans = 0;
        for (int n : elements(9, 2, 6)) plans += stepsFor(kFixedCycle, n).empty() ? 0 : 1;
        store_.put(Key{9, 1, 0, 0}, {low(plans)});
    } else if (k.type == 6 && k.obj == 2 && k.prop == 2) {
        // The stage count: the stages that have a phase.
        int stages = 0;
        for (const auto& [key, v] : store_.match(Key{6, 2, 2, 0}))
            stages += key.item != 0 && !numberSet(v).empty() ? 1 : 0;
        store_.put(Key{6, 1, 0, 0}, {low(stages)});
    }
}

void Intersection::applied(Key k, bytex::ByteView v, SteadyTime now) {
    followTables(k);
    if (k == Key{17, 1, 2, 0}) {
        hold_ = Hold{v[0], v[1] << 8 | v[2], now};
        forcedMode_ = kCentralManual;
    } else if (k == Key{17, 1, 3, 0}) {
        forcedPlan_ = v[0];
        hold_.reset();
        forcedMode_ = kCentralAdaptive;
    } else if (k == Key{17, 1, 4, 1}) {
        const int m = v[0];
        if (m == kGiveBack || m == kFixedCycle) {
            // Back to the schedule: the plan starts over, or goes on after a held stage; left
            // alone when nothing was forced.
            if (hold_ || forcedMode_ || forcedPlan_)
                restart_ = Restart{now, hold_ ? hold_->stage : 0};
            forcedPlan_.reset();
            forcedMode_.reset();
            hold_.reset();
            lampOverride_.clear();
        } else if (m == kCentralManual) {
            if (!hold_) {
                int stage = evaluate(now).stage;
                hold_ = Hold{stage != 0 ? stage : 1, 0, now};
            }
            forcedMode_ = m;
        } else {
            // Central adaptive, crossing and special modes end a held stage.
            if (hold_ && !isSpecial(m)) restart_ = Restart{now, hold_->stage};
            hold_.reset();
            forcedMode_ = m;
        }
    } else if (k.type == 3 && k.obj == 3 && k.prop == 2 && !v.empty()) {
        lampOverride_[k.item] = v[0];
    } else if (k == Key{13, 1, 11, 0}) {
        std::tm tm{};
        tm.tm_year = (v[0] << 8 | v[1]) - 1900;
        tm.tm_mon = v[2] - 1;
        tm.tm_mday = v[3];
        tm.tm_hour = v[4];
        tm.tm_min = v[5];
        tm.tm_sec = v[6];
        tm.tm_isdst = -1;
        std::time_t written = std::mktime(&tm);
        std::time_t real = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        if (written != -1) clockOffset_ = seconds(written - real);
    }
}

}  // namespace quorvel::sim
