#include "logging/rotation.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <string>

#include "platform/calendar.hpp"
#include "platform/files.hpp"

namespace quorvel::logging {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompressed = ".gz";

bool isRotatedName(const fs::path& file, const std::string& name) {
    const std::string prefix = file.stem().string() + "-";
    std::string_view rest = name;
    if (!rest.starts_with(prefix)) return false;
    if (rest.ends_with(kCompressed)) rest.remove_suffix(kCompressed.size());
    return rest.ends_with(file.extension().string()) && rest.size() > prefix.size();
}

}  // namespace

fs::path rotatedName(const fs::path& file) {
    std::time_t now = std::time(nullptr);
    const std::tm utc = platform::utcCalendar(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const fs::path dir = file.parent_path();
    const std::string stem = file.stem().string(), ext = file.extension().string();
    auto taken = [](const fs::path& p) {
        std::error_code ec;
        return fs::exists(p, ec) || fs::exists(p.string() + std::string(kCompressed), ec);
    };
    fs::path moved = dir / (stem + "-" + stamp + ext);
    for (int n = 1; taken(moved); ++n)
        moved = dir / (stem + "-" + stamp + "." + std::to_string(n) + ext);
    return moved;
}

bool compressRotated(const fs::path& from, bool durable) {
    const fs::path to = from.string() + std::string(kCompressed);
    int in = platform::openFile(from, O_RDONLY);
    if (in < 0) return false;
    int fd = platform::openFile(to, O_WRONLY | O_CREAT | O_TRUNC);
    gzFile out = fd >= 0 ? gzdopen(::dup(fd), "wb") : nullptr;
    bool ok = out != nullptr;
    std::vector<char> buf(256 * 1024);
    std::size_t unsynced = 0;
    while (ok) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) ok = false;
        // A little at a time to disk: a large file's data all flushed at once would hold up
        // every other file's flush meanwhile (a journal commit takes it along).
        if (durable && (unsynced += static_cast<std::size_t>(n)) >= 16 * 1024 * 1024) {
            unsynced = 0;
            if (gzflush(out, Z_NO_FLUSH) != Z_OK || platform::syncFileData(fd) != 0) ok = false;
        }
    }
    ::close(in);
    if (out && gzclose(out) != Z_OK) ok = false;
    if (ok && durable && platform::syncFile(fd) != 0) ok = false;
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!ok) {
        fs::remove(to, ec);
        return false;
    }
    // The age limit and the order of the rotated files go by when they were rotated.
    fs::last_write_time(to, fs::last_write_time(from, ec), ec);
    fs::remove(from, ec);
    return !ec;
}

std::vector<fs::path> rotatedFiles(const fs::path& file) {
    std::vector<std::pair<fs::file_time_type, fs::path>> byAge;
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (!isRotatedName(file, name)) continue;
        names.insert(name);
        std::error_code t;
        byAge.emplace_back(fs::last_write_time(e.path(), t), e.path());
    }
    // One being compressed: its uncompressed form holds it whole. Its name may have been listed
    // before the compression removed it, so a listed plain name also rules its ".gz" out (a
    // reader then finds the plain one gone and reads the ".gz" in its place, once).
    std::erase_if(byAge, [&](const auto& entry) {
        const std::string name = entry.second.filename().string();
        if (!name.ends_with(kCompressed)) return false;
        fs::path plain = entry.second;
        plain.replace_extension();
        std::error_code there;
        return names.contains(plain.filename().string()) || fs::exists(plain, there);
    });
    // Oldest first: by modification time, which rotations within one second also keep apart.
    std::sort(byAge.begin(), byAge.end());
    std::vector<fs::path> out;
    for (auto& [t, p] : byAge) out.push_back(std::move(p));
    return out;
}

void pruneRotated(const fs::path& file, const LogLimits& limits) {
    const auto rotated = rotatedFiles(file);
    const auto now = fs::file_time_type::clock::now();
    const std::size_t keepFrom =
        rotated.size() > static_cast<std::size_t>(limits.maxRotatedFiles)
            ? rotated.size() - static_cast<std::size_t>(limits.maxRotatedFiles)
            : 0;
    for (std::size_t i = 0; i < rotated.size(); ++i) {
        std::error_code ec;
        auto t = fs::last_write_time(rotated[i], ec);
        if (i < keepFrom || (!ec && now - t > limits.maxAge)) fs::remove(rotated[i], ec);
    }
}

bool forEachLine(const fs::path& path, const std::function<bool(std::string_view)>& line) {
    const int fd = platform::openFile(path, O_RDONLY);
    if (fd < 0) return false;
    gzFile in = gzdopen(fd, "rb");  // reads an uncompressed file as it is
    if (!in) {
        ::close(fd);
        return false;
    }
    gzbuffer(in, 256 * 1024);
    std::vector<char> buf(256 * 1024);
    std::string partial;
    bool ok = true, more = true;
    while (more) {
        int n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        for (std::size_t end; more && (end = chunk.find('\n')) != std::string_view::npos;) {
            if (partial.empty()) {
                more = line(chunk.substr(0, end));
            } else {
                partial.append(chunk.substr(0, end));
                more = line(partial);
                partial.clear();
            }
            chunk.remove_prefix(end + 1);
        }
        partial.append(chunk);
    }
    if (more && ok && !partial.empty()) line(partial);
    gzclose(in);
    return ok;
}

}  // namespace quorvel::logging
