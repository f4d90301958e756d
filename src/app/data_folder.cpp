#include "app/data_folder.hpp"

#include <cstdlib>
#include <system_error>

namespace quorvel::app {
namespace fs = std::filesystem;

Result<fs::path> userDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && fs::path(data).is_absolute()) return fs::path(data) / "quorvel";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("neither XDG_DATA_HOME nor HOME names a folder for the data");
    return fs::path(home) / ".local" / "share" / "quorvel";
}

Status enterUserDataFolder() {
    auto folder = userDataFolder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (!ec) fs::current_path(*folder, ec);
    if (ec) return fail("cannot use the data folder " + folder->string() + ": " + ec.message());
    return {};
}

}  // namespace quorvel::app
