#include "signal/2017/framex/stuffing.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "signal/2017/framex/frame.hpp"

namespace quorvel::framex {
namespace {

constexpr bool needsEscape(std::uint8_t b) {
    return b == kEscapeByte || b == kEndByte || b == kStartByte;
}

// Eight bytes at a time as one word: for each of the three special values, a word with 0x80 in
// exactly the bytes equal to it (exact, as no carry crosses from one byte to the next), the
// three OR-ed together. Bytes equal to none of them give 0.
constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kLowSeven = 0x7F7F7F7F7F7F7F7Full;

constexpr std::uint64_t zeroBytes(std::uint64_t x) {
    return ~(((x & kLowSeven) + kLowSeven) | x | kLowSeven);
}

std::uint64_t specialBytes(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return zeroBytes(w ^ (kEachByte * kEscapeByte)) | zeroBytes(w ^ (kEachByte * kEndByte)) |
           zeroBytes(w ^ (kEachByte * kStartByte));
}

// Bytes to be escaped in [first, last).
std::size_t countEscapes(const std::uint8_t* first, const std::uint8_t* last) {
    std::size_t n = 0;
    for (; last - first >= 8; first += 8)
        n += ((specialBytes(first) >> 7) * kEachByte) >> 56;  // sums the eight 0/1 bytes
    for (; first != last; ++first) n += needsEscape(*first);
    return n;
}

// The first byte in [first, last) to be escaped, or last.
const std::uint8_t* findEscape(const std::uint8_t* first, const std::uint8_t* last) {
    for (; last - first >= 8; first += 8) {
        if (std::uint64_t hits = specialBytes(first)) {
            int bit = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                 : std::countl_zero(hits);
            return first + bit / 8;
        }
    }
    return std::find_if(first, last, needsEscape);
}

// Stuffs `in` (at least two bytes, `extra` of them to be escaped) into `out`, which has room
// for in.size() + extra bytes; runs of ordinary bytes are copied at once.
void stuffInto(bytex::ByteView in, std::size_t extra, std::uint8_t* out) {
    const std::uint8_t* p = in.data();
    const std::uint8_t* last = p + in.size() - 1;
    *out++ = *p++;
    while (extra > 0) {
        const std::uint8_t* special = findEscape(p, last);
        std::size_t run = static_cast<std::size_t>(special - p);
        std::memcpy(out, p, run);
        out += run;
        *out++ = kEscapeByte;
        *out++ = *special;
        p = special + 1;
        --extra;
    }
    std::memcpy(out, p, static_cast<std::size_t>(last - p) + 1);  // the rest and the last byte
}

// Unstuffs the n bytes at `in` (n >= 2) into `out`, which may be `in` itself (the output is
// never longer); returns the output length. An escape byte drops out and the byte after it is
// copied whatever it is, even the last byte of the input.
std::size_t unstuffInto(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    const std::size_t last = n - 1;
    out[0] = in[0];
    std::size_t r = 1, w = 1;
    for (;;) {
        const void* hit = std::memchr(in + r, kEscapeByte, last - r);
        std::size_t esc =
            hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in) : last;
        std::memmove(out + w, in + r, esc - r);
        w += esc - r;
        if (!hit) {
            out[w++] = in[last];
            return w;
        }
        out[w++] = in[esc + 1];
        if (esc + 1 == last) return w;
        r = esc + 2;
    }
}

}  // namespace

bytex::Bytes escape(bytex::ByteView bytes, bool stuff) {
    if (bytes.size() < 2) return bytex::Bytes(bytes.begin(), bytes.end());
    bytex::Bytes out;
    if (stuff) {
        std::size_t extra = countEscapes(bytes.data() + 1, bytes.data() + bytes.size() - 1);
        out.resize(bytes.size() + extra);
        stuffInto(bytes, extra, out.data());
    } else {
        out.resize(bytes.size());
        out.resize(unstuffInto(bytes.data(), bytes.size(), out.data()));
    }
    return out;
}

bytex::Bytes escape(bytex::Bytes&& bytes, bool stuff) {
    const std::size_t n = bytes.size();
    if (n < 2) return std::move(bytes);
    if (!stuff) {
        bytes.resize(unstuffInto(bytes.data(), n, bytes.data()));
        return std::move(bytes);
    }
    std::size_t extra = countEscapes(bytes.data() + 1, bytes.data() + n - 1);
    if (extra == 0) return std::move(bytes);
    if (bytes.capacity() >= n + extra) {
        // Stuff in place from the back, so that nothing is overwritten before it has moved.
        bytes.resize(n + extra);
        std::uint8_t* d = bytes.data();
        std::size_t end = n + extra - 1;  // output of the middle ends here
        std::size_t hi = n - 1;           // input of the middle ends here
        d[end] = d[hi];
        while (extra > 0) {
            std::size_t j = hi;
            while (!needsEscape(d[j - 1])) --j;
            std::size_t run = hi - j;
            std::memmove(d + end - run, d + j, run);
            end -= run;
            d[--end] = d[j - 1];
            d[--end] = kEscapeByte;
            hi = j - 1;
            --extra;
        }
        return std::move(bytes);
    }
    bytex::Bytes out(n + extra);
    stuffInto(bytes, extra, out.data());
    return out;
}

}  // namespace quorvel::framex
