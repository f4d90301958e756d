// The desktop program on Windows: the embedded pages served on 127.0.0.1 at a free port with a
// fresh token (browser mode), shown in a Microsoft Edge app window with a profile of the
// program's own, else in the default browser. The program ends once no page has been connected
// for a while after the first one came, as the GTK program ends when its window closes.
//
// One desktop program runs per user session: the first start holds a named mutex and leaves
// the address of its pages in %LOCALAPPDATA%\Quorvel\running-instance.url, a file only the user
// may read (the address carries the token); a later start finds both and opens another window
// on the running program instead of loading the controller list a second time.
//
// A WebView2 window can take the browser's place behind bridge::runDesktopWindow.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/desktop_start.hpp"
#include "bridge/app_window.hpp"
#include "bridge/desktop_window.hpp"
#include "bridge/http_server.hpp"
#include "bridge/page_session.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/windows_error.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Local\: one per user session. Held by the running desktop program until it ends.
constexpr const wchar_t* kInstanceMutex = L"Local\\Quorvel.DesktopProgram";
constexpr const wchar_t* kEdgeAppPath =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
// How long a later start waits for a running program that has just started (or is ending)
// to say where its pages are.
constexpr auto kInstanceAddressWithin = 10s;

std::string utf8(std::wstring_view text) {
    return platform::utf8OfWide(text.data(), text.size());
}

// The user's own folder (%LOCALAPPDATA%\Quorvel), made when missing.
Result<fs::path> programFolder() {
    auto folder = platform::userDataFolder();
    if (!folder) return folder;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail("cannot make " + platform::utf8Of(*folder) + ": " + ec.message());
    return folder;
}

fs::path instanceFile(const fs::path& folder) {
    return folder / L"running-instance.url";
}

// Writes `text` into a new file that only the current user may open (its own access list,
// not inherited from the folder), replacing one left from an earlier run.
Status writeUserOnlyFile(const fs::path& path, std::string_view text) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return fail("cannot read the user's identity: " +
                    platform::windowsErrorText(::GetLastError()));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> user(new unsigned char[size ? size : 1]);
    bool got = ::GetTokenInformation(token, TokenUser, user.get(), size, &size);
    DWORD err = ::GetLastError();
    ::CloseHandle(token);
    if (!got) return fail("cannot read the user's identity: " + platform::windowsErrorText(err));
    wchar_t* sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid))
        return fail("cannot read the user's identity: " +
                    platform::windowsErrorText(::GetLastError()));
    // P: protected, nothing inherited; one entry: full access for this user.
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
        return fail("cannot make the file's access list: " +
                    platform::windowsErrorText(::GetLastError()));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // An existing file would keep its own access list: it goes first, and the new one is made
    // afresh (CREATE_NEW), or nothing is written.
    ::DeleteFileW(path.c_str());
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    err = ::GetLastError();
    ::LocalFree(sd);
    if (file == INVALID_HANDLE_VALUE)
        return fail("cannot write " + platform::utf8Of(path) + ": " +
                    platform::windowsErrorText(err));
    DWORD written = 0;
    bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size();
    err = ::GetLastError();
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(path.c_str());
        return fail("cannot write " + platform::utf8Of(path) + ": " +
                    platform::windowsErrorText(err));
    }
    return {};
}

std::optional<std::string> readRunningInstanceUrl(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return bridge::runningInstanceUrl(text.str());
}

// Microsoft Edge as the system's App Paths name it (the user's entry first, as the shell
// looks them up), when the program is there. RRF_RT_REG_SZ takes an expandable value too,
// expanded.
std::optional<std::wstring> edgeProgram() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        wchar_t buf[MAX_PATH * 2];
        DWORD size = sizeof buf;
        if (::RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) !=
            ERROR_SUCCESS)
            continue;
        std::wstring path(buf);
        if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
            path = path.substr(1, path.size() - 2);
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return path;
    }
    return std::nullopt;
}

// Opens the pages at `url`: an Edge app window with the program's own profile, else whatever
// the system opens web addresses with.
Status openAppWindow(const std::string& url, int width, int height) {
    if (auto edge = edgeProgram()) {
        auto folder = programFolder();
        if (!folder) return std::unexpected(folder.error());
        bridge::AppWindow window{utf8(*edge), url, platform::utf8Of(*folder / L"edge-profile"),
                                 width, height};
        std::wstring line = platform::wideOfUtf8(bridge::appWindowCommandLine(window));
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (::CreateProcessW(edge->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi)) {
            ::CloseHandle(pi.hThread);
            ::CloseHandle(pi.hProcess);
            SPDLOG_INFO("pages opened in a Microsoft Edge app window ({})", utf8(edge->c_str()));
            return {};
        }
        SPDLOG_ERROR("cannot start Microsoft Edge ({}): {}; opening the default browser",
                     utf8(edge->c_str()), platform::windowsErrorText(::GetLastError()));
    }
    // The shell may hand the address to a browser through COM.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto done = reinterpret_cast<INT_PTR>(::ShellExecuteW(
        nullptr, L"open", platform::wideOfUtf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    // Above 32 is success; the value is an error code otherwise.
    if (done <= 32)
        return fail("cannot open the pages in a browser: " +
                    (done == SE_ERR_NOASSOC ? std::string("no program opens web addresses")
                                            : platform::windowsErrorText(::GetLastError())));
    SPDLOG_INFO("pages opened in the default browser");
    return {};
}

// This process as the running desktop program: the mutex it holds and the file it wrote.
struct RunningInstance {
    HANDLE mutex = nullptr;
    fs::path file;
};
RunningInstance running;

bool handleSet(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace

namespace app {

void useParentConsole() {
    const bool out = handleSet(STD_OUTPUT_HANDLE);
    const bool err = handleSet(STD_ERROR_HANDLE);
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!out) std::freopen("CONOUT$", "w", stdout);
    if (!err) std::freopen("CONOUT$", "w", stderr);
}

Result<bool> openOnRunningInstance() {
    auto folder = programFolder();
    if (!folder) return std::unexpected(folder.error());
    const fs::path file = instanceFile(*folder);
    const auto until = std::chrono::steady_clock::now() + kInstanceAddressWithin;
    for (;;) {
        HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutex);
        if (!mutex)
            return fail("cannot look for a running Quorvel: " +
                        platform::windowsErrorText(::GetLastError()));
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            // Kept until the process ends: it marks this one as the running program. An
            // address left by one that did not end in order names no program any more.
            running = {mutex, file};
            ::DeleteFileW(file.c_str());
            return false;
        }
        auto url = readRunningInstanceUrl(file);
        ::CloseHandle(mutex);
        if (url) {
            if (auto opened = openAppWindow(*url, 1000, 750); !opened)
                return std::unexpected(opened.error());
            return true;
        }
        // The running program has just started and not yet written its address, or is
        // ending (it removes the file first): ask again until it has, or has gone.
        if (std::chrono::steady_clock::now() >= until)
            return fail(
                "a Quorvel desktop program runs but has not said where its pages are "
                "(" +
                platform::utf8Of(file) + ")");
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace app

namespace bridge {

Status runDesktopWindow(int&, char**&, const MethodTable& table, const WindowOptions& options,
                        const std::function<void(std::shared_ptr<EventSink>)>& startup) {
    auto token = serveToken();
    if (!token) return std::unexpected(token.error());
    auto server = std::make_shared<HttpServer>(table, options.pages, *token);
    if (auto port = server->bind({"127.0.0.1", 0}); !port) return std::unexpected(port.error());
    startup(server->events());
    const std::string url = server->url();
    SPDLOG_INFO("pages served at {} for the window", url.substr(0, url.find('#')));

    // The address (token included) for a later start; never logged.
    if (running.mutex) {
        if (auto kept = writeUserOnlyFile(running.file, url + "\n"); !kept)
            SPDLOG_ERROR("{}: a second start cannot open a window on this one", kept.error().text);
    }
    Status ran = servePagesWhileOpen(
        *server, kPagesGoneFor, [&] { return openAppWindow(url, options.width, options.height); });
    // The file goes before the mutex (at exit): a start that still finds the mutex waits for
    // it to go and then runs the program itself.
    if (running.mutex) ::DeleteFileW(running.file.c_str());
    if (ran)
        SPDLOG_INFO("no page has been open for {} s: the program ends",
                    std::chrono::duration_cast<std::chrono::seconds>(kPagesGoneFor).count());
    return ran;
}

}  // namespace bridge
}  // namespace quorvel
