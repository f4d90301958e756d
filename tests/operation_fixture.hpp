#pragma once
// Shared pieces of the registry and bound-operation tests: a recording event sink, a log
// capture, waiting for a condition, and controller records for simulated controllers.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/method_table.hpp"
#include "operation/records.hpp"

namespace quorvel::test {

// The events the registry sends, in order: all of them, or those of one name.
class RecordingSink final : public operation::EventSink {
  public:
    explicit RecordingSink(std::string only = {}) : only_(std::move(only)) {}

    void emit(const std::string& event, const nlohmann::json& data) override {
        if (!only_.empty() && event != only_) return;
        std::lock_guard lock(m_);
        events_.emplace_back(event, data);
        cv_.notify_all();
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(m_);
        return events_;
    }
    std::size_t count() {
        std::lock_guard lock(m_);
        return events_.size();
    }
    // Whether at least `n` events arrived within `timeout`.
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }

  private:
    const std::string only_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// Hands every event to each of its sinks.
class FanOutSink final : public operation::EventSink {
  public:
    explicit FanOutSink(std::shared_ptr<operation::EventSink> a,
                        std::shared_ptr<operation::EventSink> b)
        : a_(std::move(a)), b_(std::move(b)) {}
    void emit(const std::string& event, const nlohmann::json& data) override {
        a_->emit(event, data);
        b_->emit(event, data);
    }

  private:
    std::shared_ptr<operation::EventSink> a_, b_;
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Captures the program log (the default logger) while it lives.
class LogCapture {
  public:
    struct Line {
        spdlog::level::level_enum level;
        std::string text;
    };

    LogCapture() : previous_(spdlog::default_logger()) {
        sink_ = std::make_shared<Sink>();
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous_); }

    std::vector<Line> lines() {
        std::lock_guard lock(sink_->linesMutex);
        return sink_->lines;
    }
    std::vector<std::string> at(spdlog::level::level_enum level) {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.level == level) out.push_back(l.text);
        return out;
    }

  private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::mutex linesMutex;
        std::vector<Line> lines;

      protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(linesMutex);
            lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}
    };

    std::shared_ptr<spdlog::logger> previous_;
    std::shared_ptr<Sink> sink_;
};

// A UDP controller at "HOST:PORT" as the add dialog sends it.
inline operation::SignalInfo udpController(const std::string& name, const std::string& address,
                                           std::int64_t status = 0) {
    operation::SignalInfo s;
    s.Name = name;
    s.Model = operation::kModelUdp;
    auto colon = address.rfind(':');
    s.Ip = address.substr(0, colon);
    s.Port = std::stoll(address.substr(colon + 1));
    s.Status = status;
    return s;
}

inline operation::SignalInfo unlinkedController(const std::string& name) {
    operation::SignalInfo s;
    s.Name = name;
    s.Model = operation::kModelNoLink;
    return s;
}

}  // namespace quorvel::test
