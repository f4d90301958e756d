#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/process.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

fs::path executablePath(const char* argv0) {
    fs::path exe = argv0 ? fs::path(argv0) : fs::path();
    if (!exe.has_parent_path()) {
        std::error_code ec;
        if (auto self = fs::read_symlink("/proc/self/exe", ec); !ec) exe = self;
    }
    return exe;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

fs::path userStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    fs::path base;
    if (state && fs::path(state).is_absolute())
        base = state;
    else if (home && *home)
        base = fs::path(home) / ".local" / "state";
    else
        base = fs::temp_directory_path();
    return base / "quorvel";
}

Result<fs::path> userDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && fs::path(data).is_absolute()) return fs::path(data) / "quorvel";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail("neither XDG_DATA_HOME nor HOME names a folder for the data");
    return fs::path(home) / ".local" / "share" / "quorvel";
}

std::uint64_t raiseOpenFileLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return 0;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    return r.rlim_cur;
}

void lowerThreadPriority() {
    [[maybe_unused]] int niced = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
}

}  // namespace quorvel::platform
