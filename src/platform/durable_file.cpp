/*
 * Finds what interrupted replacements left behind by listing the target's own directory and
 * deleting regular files that match by name; a directory that cannot be listed gives an empty
 * result.
 */
#include "platform/durable_file.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

std::vector<fs::path> removeStaleTemporaries(const fs::path& path) {
    const std::string prefix = path.filename().string() + std::string(kTemporaryInfix);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::vector<fs::path> removed;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // For `a.txt` the prefix `a.txt.tmp-` has 10 characters, so only names of exactly 16
        // match.
        if (name.size() != prefix.size() + kTemporaryUniqueLength || !name.starts_with(prefix))
            continue;
        std::error_code kind;
        if (!entry.is_regular_file(kind)) continue;
        std::error_code gone;
        if (fs::remove(entry.path(), gone)) removed.push_back(entry.path());
    }
    return removed;
}

}  // namespace quorvel::platform
