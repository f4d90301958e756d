// Serial ports through the Win32 communications API. Reads must return as soon as a byte is
// there: the port runs with "return at once" read timeouts (MAXDWORD, 0, 0) and a read that finds
// nothing waits for the receive event (EV_RXCHAR) with overlapped I/O, up to its deadline.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/serial_port.hpp"

namespace quorvel::platform {
namespace {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The system's text for an error code, in English where the system has it, without the final
// full stop and line end.
std::string systemText(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (n == 0)
        n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n != 0 && text) {
        int len = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr,
                                        nullptr);
        out.resize(static_cast<std::size_t>(len));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), len, nullptr,
                              nullptr);
        ::LocalFree(text);
    }
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

std::string sysError(const std::string& what, DWORD code = ::GetLastError()) {
    return what + ": " + systemText(code);
}

// "COM3" -> "\\.\COM3": the device namespace, without which COM10 and above do not open.
std::wstring devicePath(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) return wide(name);
    return L"\\\\.\\" + wide(name);
}

class Event {
  public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_) ::CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

class WinSerialPort final : public SerialPort {
  public:
    WinSerialPort(HANDLE handle, std::string name) : SerialPort(std::move(name)), h_(handle) {}
    ~WinSerialPort() override {
        ::CancelIo(h_);
        ::CloseHandle(h_);
    }

    bool ready() const { return io_.get() && wait_.get(); }

    Status write(bytex::ByteView bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            OVERLAPPED ov{};
            ov.hEvent = io_.get();
            DWORD n = 0;
            auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
            if (!::WriteFile(h_, bytes.data() + done, chunk, &n, &ov)) {
                DWORD e = ::GetLastError();
                if (e != ERROR_IO_PENDING) return fail(sysError("write " + name(), e));
                if (!::GetOverlappedResult(h_, &ov, &n, TRUE))
                    return fail(sysError("write " + name()));
            }
            // The write timeout ran out with nothing sent: the line does not take bytes.
            if (n == 0) return fail("write " + name() + ": timed out");
            done += n;
        }
        return {};
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer,
                             std::chrono::milliseconds wait) override {
        auto n = readNow(buffer);
        if (!n || *n > 0 || wait.count() <= 0) return n;
        auto woke = waitForByte(wait);
        if (!woke) return std::unexpected(woke.error());
        return readNow(buffer);
    }

    void purge() override {
        ::PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    }

  private:
    // What the driver holds, without waiting (the port's read timeouts say "return at once").
    Result<std::size_t> readNow(std::span<std::uint8_t> buffer) {
        OVERLAPPED ov{};
        ov.hEvent = io_.get();
        DWORD n = 0;
        auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 65536));
        if (!::ReadFile(h_, buffer.data(), size, &n, &ov)) {
            DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) return fail(sysError("read " + name(), e));
            if (!::GetOverlappedResult(h_, &ov, &n, TRUE)) return fail(sysError("read " + name()));
        }
        return static_cast<std::size_t>(n);
    }

    std::size_t queued() {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!::ClearCommError(h_, &errors, &stat)) return 0;
        return stat.cbInQue;
    }

    // Waits up to `wait` for a byte to arrive. The receive event only reports bytes that come
    // after the wait began, so the queue is looked at once the wait is set up.
    Status waitForByte(std::chrono::milliseconds wait) {
        OVERLAPPED ov{};
        ov.hEvent = wait_.get();
        DWORD mask = 0;
        if (::WaitCommEvent(h_, &mask, &ov)) return {};
        DWORD e = ::GetLastError();
        if (e != ERROR_IO_PENDING) return fail(sysError("read " + name(), e));
        DWORD r = WAIT_TIMEOUT;
        if (queued() == 0) r = ::WaitForSingleObject(ov.hEvent, static_cast<DWORD>(wait.count()));
        DWORD ignored = 0;
        if (r != WAIT_OBJECT_0) ::CancelIoEx(h_, &ov);
        // Whether it fired or was cancelled, the wait is over before `ov` goes away.
        if (!::GetOverlappedResult(h_, &ov, &ignored, TRUE)) {
            DWORD code = ::GetLastError();
            if (code != ERROR_OPERATION_ABORTED) return fail(sysError("read " + name(), code));
        }
        return {};
    }

    HANDLE h_;
    Event io_;    // completes reads and writes
    Event wait_;  // completes the wait for a received byte
};

}  // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::open(const std::string& name) {
    HANDLE h = ::CreateFileW(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(sysError("open " + name));
    auto refuse = [&](DWORD code = ::GetLastError()) {
        ::CloseHandle(h);
        return fail(sysError("open " + name, code));
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return refuse();
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb)) return refuse();
    // Reads return at once with what is there; a write may take its bytes' time on the line and
    // a second more before it counts as stuck.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 2;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!::SetCommTimeouts(h, &timeouts)) return refuse();
    if (!::SetCommMask(h, EV_RXCHAR)) return refuse();
    ::EscapeCommFunction(h, SETDTR);
    auto port = std::make_unique<WinSerialPort>(h, name);
    if (!port->ready()) return fail(sysError("open " + name));
    port->purge();
    return std::unique_ptr<SerialPort>(std::move(port));
}

}  // namespace quorvel::platform
