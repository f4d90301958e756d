#pragma once
// The operator action log, "actions.jsonl": one JSON object a line, oldest first, appended one
// line at a time and flushed to disk before the command is answered. Before a line would take
// the file past its size limit the file is moved aside under its rotation time and compressed
// with gzip (on a thread of its own, so that no command waits for it), as the program log is;
// at most a few rotated files stay, none older than the age limit. Recent entries are read from
// the end of the newest files, so neither a command nor a look at a controller's last entries
// costs more with a long history than with a short one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bytex/result.hpp"
#include "logging/rotation.hpp"
#include "platform/durable_file.hpp"

namespace quorvel::operation {

class ActionLogFile {
  public:
    explicit ActionLogFile(std::filesystem::path file, logging::LogLimits limits = {});
    // Waits for a compression still running.
    ~ActionLogFile();
    ActionLogFile(const ActionLogFile&) = delete;
    ActionLogFile& operator=(const ActionLogFile&) = delete;

    // Appends `line` (without its line end) and returns once it is on disk; on failure the file
    // is as it was.
    Status append(std::string_view line);

    // The newest lines for which `wanted` holds, newest first, at most `limit`. `mentions`, when
    // not empty, is a text every wanted line contains: lines without it are passed over without
    // being parsed.
    std::vector<std::string> newest(std::size_t limit, std::string_view mentions,
                                    const std::function<bool(std::string_view)>& wanted);

    const std::filesystem::path& path() const { return file_; }

  private:
    Status openFile();     // under mu_
    void rotate();         // under mu_
    void compressLater();  // under mu_: every rotated file not compressed yet

    const std::filesystem::path file_;
    const logging::LogLimits limits_;
    std::mutex mu_;
    platform::AppendOnlyFile out_;
    std::thread compressor_;
};

}  // namespace quorvel::operation
