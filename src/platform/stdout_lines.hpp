#pragma once
// Standard output as the program log writes to it: a line goes out whole or not at all, and
// never holds up (or ends) the program, whatever standard output is: an unread pipe, a stopped
// terminal, a console whose window is selecting text, a reader that went away. The log file is
// the log of record; standard output may drop lines meanwhile.
#include <memory>
#include <string_view>

namespace quorvel::platform {

class StdoutLines {
  public:
    StdoutLines();
    ~StdoutLines();
    StdoutLines(const StdoutLines&) = delete;
    StdoutLines& operator=(const StdoutLines&) = delete;

    // Writes `line` (its end of line included) without waiting, or drops it.
    void write(std::string_view line);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::platform
