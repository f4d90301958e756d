#include <windows.h>

#include "platform/stop_signal.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {

namespace {

// Manual reset: once set, every wait returns at once.
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD kind) {
    switch (kind) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(stopEvent);
            // Windows ends the process when the handler of a close returns; the program's own
            // end runs meanwhile on the waiting thread, and the few seconds Windows allows
            // are enough for it.
            if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT ||
                kind == CTRL_SHUTDOWN_EVENT)
                ::Sleep(5000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

Status catchStopRequests() {
    stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent) return fail("cannot make an event: " + windowsErrorText(::GetLastError()));
    if (!::SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        return fail("cannot catch Ctrl+C: " + windowsErrorText(::GetLastError()));
    return {};
}

void waitForStop() {
    ::WaitForSingleObject(stopEvent, INFINITE);
}

}  // namespace quorvel::platform
