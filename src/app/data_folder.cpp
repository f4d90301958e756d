/*
 * Finds the user's data folder through the platform layer and can make it the working directory,
 * so that relative file names resolve there.
 */
#include "app/data_folder.hpp"

#include <system_error>

#include "platform/files.hpp"
#include "platform/process.hpp"

namespace quorvel::app {
namespace fs = std::filesystem;

Result<fs::path> userDataFolder() {
    return platform::userDataFolder();
}

Status enterUserDataFolder() {
    auto folder = userDataFolder();
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // An existing folder is no error above; after a failed creation this step is skipped, so ec
    // keeps the first cause.
    if (!ec) fs::current_path(*folder, ec);
    if (ec)
        return fail("cannot use the data folder " + platform::utf8Of(*folder) + ": " +
                    ec.message());
    return {};
}

}  // namespace quorvel::app
