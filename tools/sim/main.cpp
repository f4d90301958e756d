// quorvel-sim: a simulated signal controller on UDP and/or serial lines.
// Standard output carries only the endpoint lines; everything else goes to standard error.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "server.hpp"

namespace {

using quorvel::sim::Options;

// Both the help option and every usage error print this one text. Nothing ties it to the parsing
// in main, so an option, limit or default changed in one place has to be changed by hand in the
// other.
constexpr const char* kUsage =
    R"(usage: quorvel-sim [--udp HOST:PORT]... [--count N] [--pty] [--serial PORT]... [-v]
                   [fault options]

A simulated traffic-signal controller. When ready it prints one line per endpoint on standard
output ("udp HOST:PORT", "serial /dev/pts/N" or "serial PORT") and serves until SIGINT or
SIGTERM (Ctrl+C).

Endpoints:
  --udp HOST:PORT   serve a controller on this UDP address (repeatable; default 127.0.0.1:4001;
                    port 0 lets the system choose, the line shows the real port)
  --count N         serve N controllers on N consecutive ports from the first --udp port
  --pty             also serve one controller on a pseudo-terminal serial line (raw mode);
                    with --pty and no --udp, only the serial line is served (Linux only)
  --serial PORT     also serve one controller on this serial port at 9600 baud 8N1
                    ("/dev/ttyUSB0", "COM3"; repeatable): with a null-modem cable to the
                    computer that runs the client, a training set-up; with --serial and no
                    --udp, only the serial lines are served
  --clock TIME      start the controller clocks at TIME, "YYYY-MM-DD HH:MM:SS" (local time),
                    and let them run on from there; the daily and annual plans follow it
                    (default: the computer's clock)
  -v, --verbose     every frame in and out in hex on standard error
  -h, --help        this text

Fault options (for every endpoint):
  --delay MS        send every reply MS milliseconds after the request
  --late MS         send heartbeat replies MS milliseconds late (added to --delay)
  --drop N          drop every Nth reply of a controller (--drop 1: never answer)
  --corrupt-crc     replies carry a wrong CRC
  --preamble        put the bytes 55 55 in front of every reply
  --error-replies   answer every query with 0x21 and every set with 0x41
  --short           UDP: answer every request with a 12-byte datagram
  --refuse A.B.C.D  answer any request naming this object with an error reply (0x21/0x41);
                    attribute or element 0 stands for all of them (repeatable)
  --refuse-set A.B.C.D  the same for sets only: queries of the object are still answered
  --pace            serial: the 9600 baud pace (about 1.04 ms a byte): a reply is begun only
                    once the request's bytes would have arrived, and written at that pace
  --cut N           every Nth reply of a controller stops halfway; its rest is never sent
  --twice           serial: every reply is sent twice, back to back
  --max-items N     answer a query of more than N items with 0x21, as a controller with a
                    smaller frame buffer does

Behaviour: the intersection of the starting data runs the stages of its plan in real time: the
plan and run mode of the daily plan interval in force, the daily plan chosen by the annual plan
that marks today with the highest priority number (daily plan 1 without one). Manual control:
17.1.3.0 forces a plan (mode 20), 17.1.2.0 a stage for its hold time (mode 21; hold 0 holds it
until control is given back), 17.1.4.1 a run mode (20, 21, 33, 34, 35, 49 yellow flashing,
50 all red, 51 lamps off, 52 motor-vehicle green, 53 pedestrian green; 32 gives control back).
Lamp-group states written by the host stand until control is given back. Queries for unknown
objects get 0x21; sets of unknown objects, of values of another length than the object's, or of
commands that make no sense get 0x41 and store nothing. A frame that fails its CRC test is not
answered.
)";

// Prints the message, if there is one, then the whole help text, and hands back exit status 2 so
// that main can report a bad command line with a single return statement. A null error skips the
// message line.
int usage(const char* error) {
    if (error) std::fprintf(stderr, "quorvel-sim: %s\n", error);
    std::fputs(kUsage, stderr);
    return 2;
}

// Accepts a decimal integer only if it fills the whole text and lies within min to max, both
// included. "12x", "+5", " 5" and an empty text all fail. A false result does not mean out is
// untouched: "0" checked against a minimum of 1 has already stored 0, so callers must test the
// result before using the number.
bool number(std::string_view text, long long min, long long max, long long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size() && out >= min && out <= max;
}

// "YYYY-MM-DD HH:MM:SS" as local time, against the computer's clock now.
std::optional<std::chrono::seconds> clockOffset(const char* text) {
    // Starts with all fields zero; the fields first hold the numbers as typed and are converted to
    // the conventions of std::tm only after the range test.
    std::tm tm{};
    // Catches trailing text. A correct time fills six fields and ends there; with "08:00:00x" the
    // %c also matches, sscanf returns 7 and the text is refused. A text that breaks off early
    // gives fewer than 6.
    char rest = 0;
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &rest) != 6)
        return std::nullopt;
    // These limits apply to the values as typed, so the test has to stay ahead of the two
    // subtractions below.
    if (tm.tm_year < 1900 || tm.tm_year > 9999 || tm.tm_mon < 1 || tm.tm_mon > 12 ||
        tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59 ||
        tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0, so May 2024 becomes year 124, month 4.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // A negative value lets mktime work out whether daylight saving time applies on that date. The
    // 0 left by the initialisation would declare standard time and shift a summer time by an hour
    // where clocks change.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == -1) return std::nullopt;
    // Returning a distance instead of a fixed time is what lets the controller clock run on. If
    // the computer says 10:00:00 and the text names 08:00:00 on the same day, the result is -7200
    // seconds.
    return std::chrono::seconds(t - std::time(nullptr));
}

}  // namespace

// Reads the complete command line before opening anything, so a bad option costs no endpoint. Exit
// status is 0 after help or a normal end, 1 when opening or running the server fails, and 2 for a
// usage error.
int main(int argc, char** argv) {
    Options o;
    // A reference, so fault settings made through f land in the options passed to the server.
    auto& f = o.faults;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own increment then reaches
        // the following option: with "--count 3 -v", i goes from 1 to 2 here and to 3 in the loop.
        // It returns null at the end of the line, which each caller must check. An argument
        // starting with a dash is taken as a value too.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long long n = 0;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stderr);
            return 0;
        } else if (a == "-v" || a == "--verbose") {
            o.verbose = true;
        } else if (a == "--udp") {
            const char* v = value();
            if (!v) return usage("--udp needs HOST:PORT");
            // Stored as typed; the HOST:PORT form is not examined during parsing.
            o.udp.emplace_back(v);
        } else if (a == "--count") {
            const char* v = value();
            if (!v || !number(v, 1, 65535, n)) return usage("--count needs a number 1 to 65535");
            o.count = static_cast<int>(n);
        } else if (a == "--clock") {
            const char* v = value();
            // A missing value and an unreadable time both end up as an empty optional, so one
            // message covers them.
            auto offset = v ? clockOffset(v) : std::nullopt;
            if (!offset) return usage("--clock needs a time \"YYYY-MM-DD HH:MM:SS\"");
            o.clockOffset = *offset;
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--serial") {
            const char* v = value();
            // An empty argument is refused as well as a missing one.
            if (!v || !*v) return usage("--serial needs a port name");
            o.serial.emplace_back(v);
        } else if (a == "--delay" || a == "--late") {
            const char* v = value();
            if (!v || !number(v, 0, 3'600'000, n)) return usage("--delay/--late need milliseconds");
            (a == "--delay" ? f.delay : f.late) = std::chrono::milliseconds(n);
        } else if (a == "--drop") {
            const char* v = value();
            // The upper bound keeps the number within a 32-bit unsigned, so the cast below loses
            // nothing.
            if (!v || !number(v, 1, 1'000'000'000, n)) return usage("--drop needs a number from 1");
            f.drop = static_cast<unsigned>(n);
        } else if (a == "--corrupt-crc") {
            f.corruptCrc = true;
        } else if (a == "--preamble") {
            f.preamble = true;
        } else if (a == "--error-replies") {
            f.errorReplies = true;
        } else if (a == "--short") {
            f.shortReplies = true;
        } else if (a == "--pace") {
            f.pace = true;
        } else if (a == "--cut") {
            const char* v = value();
            if (!v || !number(v, 1, 1'000'000'000, n)) return usage("--cut needs a number from 1");
            f.cut = static_cast<unsigned>(n);
        } else if (a == "--twice") {
            f.twice = true;
        } else if (a == "--max-items") {
            const char* v = value();
            if (!v || !number(v, 1, 255, n)) return usage("--max-items needs a number 1 to 255");
            f.maxItems = static_cast<std::size_t>(n);
        } else if (a == "--refuse") {
            const char* v = value();
            auto k = v ? quorvel::sim::parseKey(v) : std::nullopt;
            if (!k) return usage("--refuse needs an object address A.B.C.D");
            f.refuse.push_back(*k);
        } else if (a == "--refuse-set") {
            const char* v = value();
            auto k = v ? quorvel::sim::parseKey(v) : std::nullopt;
            if (!k) return usage("--refuse-set needs an object address A.B.C.D");
            f.refuseSet.push_back(*k);
        } else {
            // Stray arguments without a dash end here too. The temporary string lives until usage
            // has returned, so its c_str pointer stays valid for the call.
            return usage(("unknown option " + std::string(a)).c_str());
        }
    }

    // Many controllers on one simulator each hold a socket.
    quorvel::platform::raiseOpenFileLimit();
    auto server = quorvel::sim::Server::open(o);
    if (!server) {
        std::fprintf(stderr, "quorvel-sim: %s\n", server.error().text.c_str());
        return 1;
    }
    for (const auto& line : (*server)->endpointLines()) std::printf("%s\n", line.c_str());
    // Standard output is normally fully buffered when it goes to a pipe. Without this flush, a
    // program waiting for the endpoint lines could see nothing while run is serving.
    std::fflush(stdout);

    if (auto r = (*server)->run(); !r) {
        std::fprintf(stderr, "quorvel-sim: %s\n", r.error().text.c_str());
        return 1;
    }
    return 0;
}
