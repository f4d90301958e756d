#pragma once
// A served set of pages as a program of its own: it runs while someone looks at the pages and
// ends once they have all been closed. The desktop program that shows its pages in a browser's
// app window ends so, as the GTK program ends when its window closes.
#include <chrono>
#include <functional>

#include "bridge/http_server.hpp"
#include "bytex/result.hpp"

namespace quorvel::bridge {

// How long the pages may all be gone before the program ends: a reload, or a page that lost
// its event stream for a moment, comes back well within it.
inline constexpr std::chrono::milliseconds kPagesGoneFor{10'000};

// Decides from what a server reports, noted now and then, whether its pages have gone: none
// has been connected for `grace` since the last one was. Until the first page has come the
// pages are not gone, however long that takes (the browser may be slow to start).
class PageWatch {
  public:
    using Clock = std::chrono::steady_clock;

    explicit PageWatch(Clock::duration grace) : grace_(grace) {}

    void note(const PageConnections& seen, Clock::time_point now) {
        // A page that came and went between two notes counts: the streams opened tell of it.
        if (seen.open > 0 || seen.opened != opened_) {
            any_ = true;
            present_ = seen.open > 0;
            lastSeen_ = now;
        } else if (present_) {
            // Gone since the last note: the grace runs from when that was seen.
            present_ = false;
            lastSeen_ = now;
        }
        opened_ = seen.opened;
    }

    bool gone(Clock::time_point now) const {
        return any_ && !present_ && now - lastSeen_ >= grace_;
    }

  private:
    Clock::duration grace_;
    bool any_ = false;
    bool present_ = false;
    std::uint64_t opened_ = 0;
    Clock::time_point lastSeen_{};
};

// Serves `server` (bound already) and runs `open` (which shows the pages: a browser window,
// say) once it serves; ends the server and returns once the pages have gone for `grace`, or
// when `open` or the server fails (its error).
Status servePagesWhileOpen(HttpServer& server, std::chrono::milliseconds grace,
                           const std::function<Status()>& open);

}  // namespace quorvel::bridge
