// Serial ports through the Win32 communications API. Reads must return as soon as a byte is
// there: the port runs with "return at once" read timeouts (MAXDWORD, 0, 0), reads take only
// what the driver holds, and a read that finds nothing waits for the receive event (EV_RXCHAR)
// with overlapped I/O, up to its deadline. Never the "wait for the first byte" timeouts
// (MAXDWORD, MAXDWORD, N): wine waits the whole N with them.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/serial_port.hpp"
#include "platform/windows_error.hpp"

namespace quorvel::platform {
namespace {

std::string sysError(const std::string& what, DWORD code = ::GetLastError()) {
    return what + ": " + windowsErrorText(code);
}

// "COM3" -> "\\.\COM3": the device namespace, without which COM10 and above do not open.
std::wstring devicePath(const std::string& name) {
    if (name.rfind("\\\\.\\", 0) == 0) return wideOfUtf8(name);
    return L"\\\\.\\" + wideOfUtf8(name);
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
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto queued = inQueue();
            if (!queued) return std::unexpected(queued.error());
            if (*queued > 0) return readQueued(buffer, *queued);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            if (auto woke = waitForByte(left); !woke) return std::unexpected(woke.error());
        }
    }

    void purge() override {
        ::PurgeComm(h_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    }
    std::intptr_t nativeHandle() const override { return reinterpret_cast<std::intptr_t>(h_); }

  private:
    // The number of received bytes the driver holds.
    Result<DWORD> inQueue() {
        COMSTAT stat{};
        DWORD errors = 0;
        if (!::ClearCommError(h_, &errors, &stat)) return fail(sysError("read " + name()));
        return stat.cbInQue;
    }

    // Reads bytes the driver already holds, so the read completes at once whatever the
    // read timeouts (wine lets an overlapped read with nothing there wait for a byte).
    Result<std::size_t> readQueued(std::span<std::uint8_t> buffer, DWORD queued) {
        OVERLAPPED ov{};
        ov.hEvent = io_.get();
        DWORD n = 0;
        auto size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), queued));
        if (!::ReadFile(h_, buffer.data(), size, &n, &ov)) {
            DWORD e = ::GetLastError();
            if (e != ERROR_IO_PENDING) return fail(sysError("read " + name(), e));
            if (!::GetOverlappedResult(h_, &ov, &n, TRUE)) return fail(sysError("read " + name()));
        }
        return static_cast<std::size_t>(n);
    }

    // Waits up to `wait` for the receive event; the caller looks at the queue again either
    // way. The event only reports bytes that come after the wait began, so the queue is looked
    // at once more when the wait is set up. A driver that ends waits with no event (wine's, on a
    // pseudo-terminal) is looked at every millisecond instead.
    Status waitForByte(std::chrono::milliseconds wait) {
        if (polled_) {
            ::Sleep(1);
            return {};
        }
        OVERLAPPED ov{};
        ov.hEvent = wait_.get();
        DWORD mask = 0;
        if (::WaitCommEvent(h_, &mask, &ov)) {
            if (!(mask & EV_RXCHAR)) polled_ = true;
            return {};
        }
        DWORD e = ::GetLastError();
        if (e != ERROR_IO_PENDING) return fail(sysError("read " + name(), e));
        auto queued = inQueue();
        DWORD r = WAIT_TIMEOUT;
        if (queued && *queued == 0)
            r = ::WaitForSingleObject(ov.hEvent, static_cast<DWORD>(wait.count()));
        if (r != WAIT_OBJECT_0) ::CancelIoEx(h_, &ov);
        // Whether it fired or was cancelled, the wait is over before `ov` goes away.
        DWORD ignored = 0;
        if (!::GetOverlappedResult(h_, &ov, &ignored, TRUE)) {
            DWORD code = ::GetLastError();
            if (code != ERROR_OPERATION_ABORTED) return fail(sysError("read " + name(), code));
        } else if (r == WAIT_OBJECT_0 && !(mask & EV_RXCHAR)) {
            polled_ = true;
        }
        return {};
    }

    HANDLE h_;
    Event io_;             // completes reads and writes
    Event wait_;           // completes the wait for a received byte
    bool polled_ = false;  // the receive event is not to be trusted: look at the queue instead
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
