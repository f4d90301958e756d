// Test helpers that stay inside the test process (files, the log), for every system the tests
// run on.
#include <fmt/format.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/support.hpp"

namespace quorvel::test {

// The sink keeps a reference to out_, so whatever is logged through the default logger lands there
// until the destructor puts previous_ back.
LogLines::LogLines() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("test-log-capture", std::move(sink));
    // A new logger starts at level info and would drop debug and trace lines.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
}

// previous_ must be the default again before out_ goes, or later log calls would write to a
// destroyed stream.
LogLines::~LogLines() {
    spdlog::set_default_logger(previous_);
    spdlog::drop("test-log-capture");
}

// Splits a copy of the whole capture at each call; a message holding a line break comes back as
// several entries.
std::vector<std::string> LogLines::lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TempDir::TempDir() {
    // A fresh name each try: create_directory says false when another test made it first.
    std::random_device seed;
    std::mt19937_64 pick(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / fmt::format("quorvel-test-{:012x}", pick() & 0xffffffffffffULL);
        // With ec a failing create returns false instead of throwing, so an unusable base
        // directory ends in the throw below after 100 tries.
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace quorvel::test
