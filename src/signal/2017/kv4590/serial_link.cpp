// The serial transport over the platform's serial port. The link adds what the exchange needs
// of it: one caller at a time, and a close that any thread may call.
#include <mutex>

#include "platform/port_list.hpp"
#include "platform/serial_port.hpp"
#include "signal/2017/kv4590/link.hpp"

namespace quorvel::kv4590 {
namespace {

class SerialLink final : public Link {
  public:
    explicit SerialLink(std::unique_ptr<platform::SerialPort> port)
        : port_(std::move(port)), name_(port_->name()) {}
    ~SerialLink() override { close(); }

    Status send(bytex::ByteView bytes) override {
        std::lock_guard lock(io_);
        if (!port_) return fail("write " + name_ + ": port closed");
        return port_->write(bytes);
    }

    Result<std::size_t> receive(std::span<std::uint8_t> buffer,
                                std::chrono::milliseconds wait) override {
        // Held for at most `wait` (1 ms in practice), so close() never waits long.
        std::lock_guard lock(io_);
        if (!port_) return fail("read " + name_ + ": port closed");
        return port_->read(buffer, wait);
    }

    std::vector<bytex::Bytes> drain() override {
        std::vector<bytex::Bytes> out;
        std::uint8_t buf[1024];
        auto n = receive(buf, std::chrono::milliseconds(0));
        if (n && *n) out.emplace_back(buf, buf + *n);
        return out;
    }

    void close() override {
        std::lock_guard lock(io_);
        port_.reset();
    }

  private:
    std::mutex io_;
    std::unique_ptr<platform::SerialPort> port_;
    std::string name_;
};

}  // namespace

Result<std::unique_ptr<Link>> openSerial(const std::string& name) {
    auto port = platform::SerialPort::open(name);
    if (!port) return std::unexpected(port.error());
    return std::unique_ptr<Link>(new SerialLink(std::move(*port)));
}

std::vector<std::string> listSerialPorts() {
    return platform::serialPortNames();
}

}  // namespace quorvel::kv4590
