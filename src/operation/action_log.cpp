#include "operation/action_log.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quorvel::operation {

namespace fs = std::filesystem;

namespace {

// Calls `line` with the lines of the first `size` bytes of `fd`, last first, until it returns
// false; reads a block at a time from the end, so the cost is that of the lines looked at.
void forEachLineBackward(int fd, std::uint64_t size,
                         const std::function<bool(std::string_view)>& line) {
    constexpr std::size_t kBlock = 64 * 1024;
    std::string tail;  // the start of the line cut by the block boundary
    std::vector<char> block(kBlock);
    std::uint64_t end = size;
    while (end > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end));
        const std::uint64_t at = end - n;
        std::size_t got = 0;
        while (got < n) {
            const std::int64_t r = platform::readAt(fd, block.data() + got, n - got, at + got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            got += static_cast<std::size_t>(r);
        }
        tail.insert(0, block.data(), n);
        end = at;
        // Every line whose start is in `tail` now, except the first one (it may go on before).
        for (std::size_t stop = tail.size();;) {
            const std::size_t nl = stop == 0 ? std::string::npos : tail.rfind('\n', stop - 1);
            if (nl == std::string::npos) {
                tail.resize(stop);
                break;
            }
            if (nl + 1 < stop && !line(std::string_view(tail).substr(nl + 1, stop - nl - 1)))
                return;
            stop = nl;
        }
    }
    if (!tail.empty()) line(tail);
}

}  // namespace

ActionLogFile::ActionLogFile(fs::path file, logging::LogLimits limits)
    : file_(std::move(file)), limits_(limits) {
    std::lock_guard lock(mu_);
    // The file is opened (made) by the first entry. Earlier runs replaced it whole through a
    // temporary file; one left by a run that ended mid-write goes.
    for (const auto& stale : platform::removeStaleTemporaries(file_))
        SPDLOG_INFO("removed {}, left by an unfinished write", stale.string());
    // A file already past its limit (one never rotated) is moved aside at once, so that nothing
    // reads it whole while holding up the commands.
    std::error_code ec;
    if (const auto size = fs::file_size(file_, ec); !ec && size > limits_.maxFileBytes) {
        rotate();
        return;
    }
    // Rotated files that a run ended before compressing.
    for (const auto& f : logging::rotatedFiles(file_))
        if (f.extension() != ".gz") {
            compressLater();
            break;
        }
}

ActionLogFile::~ActionLogFile() {
    if (compressor_.joinable()) compressor_.join();
}

Status ActionLogFile::openFile() {
    return out_.open(file_);
}

void ActionLogFile::rotate() {
    const fs::path moved = logging::rotatedName(file_);
    std::error_code ec;
    fs::rename(file_, moved, ec);
    if (ec) {
        // The entry still goes into the file in place; the file is only larger than it should.
        SPDLOG_ERROR("rotate {} to {}: {}", file_.string(), moved.string(), ec.message());
        return;
    }
    out_.close();
    if (auto synced = platform::syncDirectory(file_.parent_path()); !synced)
        SPDLOG_ERROR("{}", synced.error().text);
    compressLater();
}

void ActionLogFile::compressLater() {
    if (compressor_.joinable()) compressor_.join();
    compressor_ = std::thread([file = file_, limits = limits_] {
        // Behind the commands: a long file compressed must not slow them.
        platform::lowerThreadPriority();
        for (const auto& f : logging::rotatedFiles(file))
            if (f.extension() != ".gz" && !logging::compressRotated(f, true))
                SPDLOG_ERROR("compress {}: kept uncompressed", f.string());
        logging::pruneRotated(file, limits);
    });
}

Status ActionLogFile::append(std::string_view line) {
    std::string record(line);
    record += '\n';
    std::lock_guard lock(mu_);
    if (!out_.isOpen())
        if (auto opened = openFile(); !opened) return opened;
    if (out_.size() > 0 && out_.size() + record.size() > limits_.maxFileBytes) {
        rotate();
        if (!out_.isOpen())
            if (auto opened = openFile(); !opened) return opened;
    }
    return out_.append(record);
}

std::vector<std::string> ActionLogFile::newest(
    std::size_t limit, std::string_view mentions,
    const std::function<bool(std::string_view)>& wanted) {
    std::vector<std::string> out;
    if (limit == 0) return out;
    auto take = [&](std::string_view line) {
        if (line.empty() || line.find(mentions) == std::string_view::npos || !wanted(line))
            return true;
        out.emplace_back(line);
        return out.size() < limit;
    };
    std::vector<fs::path> rotated;
    {
        // The file in place and the list of rotated ones are taken together, so that a rotation
        // meanwhile neither hides lines nor shows them twice.
        std::lock_guard lock(mu_);
        rotated = logging::rotatedFiles(file_);
        int fd = platform::openFile(file_, O_RDONLY);
        if (fd >= 0) {
            const std::int64_t size = platform::sizeOfOpenFile(fd);
            if (size > 0) forEachLineBackward(fd, static_cast<std::uint64_t>(size), take);
            ::close(fd);
        }
    }
    for (auto it = rotated.rbegin(); it != rotated.rend() && out.size() < limit; ++it) {
        fs::path f = *it;
        if (f.extension() != ".gz") {
            int fd = platform::openFile(f, O_RDONLY);
            if (fd >= 0) {
                const std::int64_t size = platform::sizeOfOpenFile(fd);
                if (size > 0) forEachLineBackward(fd, static_cast<std::uint64_t>(size), take);
                ::close(fd);
                continue;
            }
            f += ".gz";  // compressed since it was listed
        }
        // A compressed file reads from its start: its last wanted lines are kept on the way.
        const std::size_t room = limit - out.size();
        std::deque<std::string> last;
        logging::forEachLine(f, [&](std::string_view line) {
            if (line.empty() || line.find(mentions) == std::string_view::npos || !wanted(line))
                return true;
            last.emplace_back(line);
            if (last.size() > room) last.pop_front();
            return true;
        });
        for (auto l = last.rbegin(); l != last.rend(); ++l) out.push_back(std::move(*l));
    }
    return out;
}

}  // namespace quorvel::operation
