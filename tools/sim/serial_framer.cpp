#include "serial_framer.hpp"

#include <algorithm>

#include "signal/2017/framex/frame.hpp"
#include "signal/2017/framex/stuffing.hpp"

namespace quorvel::sim {

void takeSerialFrames(bytex::Bytes& in, const std::function<void(bytex::ByteView)>& frame) {
    for (;;) {
        auto start = std::find(in.begin(), in.end(), framex::kStartByte);
        in.erase(in.begin(), start);
        if (in.empty()) return;
        std::size_t end = 0, restart = 0;
        for (std::size_t i = 1; i < in.size(); ++i) {
            if (in[i] == framex::kEscapeByte) {
                ++i;
            } else if (in[i] == framex::kEndByte) {
                end = i;
                break;
            } else if (in[i] == framex::kStartByte) {
                restart = i;  // a new frame begins: the one before was cut off
                break;
            }
        }
        if (restart) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(restart));
            continue;
        }
        if (!end) {
            if (in.size() > kMaxSerialFrame) in.clear();
            return;
        }
        bytex::Bytes whole(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end + 1));
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(end + 1));
        frame(whole);
    }
}

}  // namespace quorvel::sim
