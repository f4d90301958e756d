#include <windows.h>
// after windows.h
#include <shellapi.h>
#include <stdio.h>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

// %NAME% of the environment, as a path; empty when unset.
fs::path environmentPath(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return fs::path(value);
}

fs::path localAppData() {
    fs::path base = environmentPath(L"LOCALAPPDATA");
    if (base.empty() || !base.is_absolute()) {
        fs::path profile = environmentPath(L"USERPROFILE");
        if (!profile.empty()) base = profile / "AppData" / "Local";
    }
    return base;
}

}  // namespace

fs::path executablePath(const char* argv0) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return argv0 ? fs::path(argv0) : fs::path();
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(utf8OfWide(wide[i], std::wcslen(wide[i])));
    ::LocalFree(wide);
    return out;
}

fs::path userStateFolder() {
    const fs::path base = localAppData();
    return (base.empty() ? fs::temp_directory_path() : base) / "Quorvel";
}

Result<fs::path> userDataFolder() {
    const fs::path base = localAppData();
    if (base.empty())
        return fail("neither LOCALAPPDATA nor USERPROFILE names a folder for the data");
    return base / "Quorvel";
}

std::uint64_t raiseOpenFileLimit() {
    // Sockets and ports are handles, which Windows does not count against a limit of this
    // kind; what the C runtime counts is its own descriptors (the log, the history file).
    ::_setmaxstdio(8192);
    return 16 * 1024 * 1024;
}

void lowerThreadPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
}

}  // namespace quorvel::platform
