#pragma once
// A serial line to a controller: 9600 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR on. One implementation per operating system (serial_port_posix.cpp,
// serial_port_win.cpp); the link above it keeps the exchange logic and knows no system calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "bytex/bytex.hpp"

namespace quorvel::platform {

class SerialPort {
  public:
    // Opens the port by the name the user gives: "/dev/ttyUSB0" or a pseudo-terminal's path on
    // POSIX, "COM3" or "COM10" on Windows. Whatever the line received before is thrown away.
    // Errors read "open NAME: reason".
    static Result<std::unique_ptr<SerialPort>> open(const std::string& name);

    virtual ~SerialPort() = default;
    // Writes all of `bytes`; errors read "write NAME: reason".
    virtual Status write(bytex::ByteView bytes) = 0;
    // The bytes already received, or, when there are none, what arrives within `wait`: returns
    // as soon as a byte is there, 0 when none came. Errors read "read NAME: reason" (a line
    // whose other end has gone is one).
    virtual Result<std::size_t> read(std::span<std::uint8_t> buffer,
                                     std::chrono::milliseconds wait) = 0;
    // Throws away what was received and not read yet, and what was written and not sent yet.
    virtual void purge() = 0;
    // The system's own handle (a descriptor on POSIX, a HANDLE opened for overlapped I/O on
    // Windows), for an event loop that waits on many lines and sockets at once.
    virtual std::intptr_t nativeHandle() const = 0;
    const std::string& name() const { return name_; }

  protected:
    explicit SerialPort(std::string name) : name_(std::move(name)) {}

  private:
    std::string name_;
};

}  // namespace quorvel::platform
