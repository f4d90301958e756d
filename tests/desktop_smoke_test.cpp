// The desktop window as a user meets it: the real `quorvel` on a virtual X display (Xvfb),
// its window found by title and size, a screenshot that shows the pages, one call from the
// page through the bridge and an "online" event back to it (QUORVEL_SMOKE=1 makes the program
// run that check and log it), and the close that logs "app runing...".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace {

using namespace std::chrono_literals;
namespace qt = quorvel::test;

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command, or nothing when it fails.
std::optional<std::string> capture(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    if (::pclose(p) != 0) return std::nullopt;
    return out;
}

// A child process whose standard output (and error) is collected line by line on a thread.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& dir, bool withStderr = true) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (withStderr) ::dup2(out[1], STDERR_FILENO);
            if (!dir.empty() && ::chdir(dir.c_str()) != 0) std::_Exit(126);
            for (const auto& e : env) {
                auto eq = e.find('=');
                if (eq == std::string::npos)
                    ::unsetenv(e.c_str());
                else
                    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            FILE* f = ::fdopen(fd, "r");
            char line[8192];
            while (std::fgets(line, sizeof line, f)) {
                std::lock_guard lock(mu_);
                text_ += line;
                cv_.notify_all();
            }
            std::fclose(f);
            std::lock_guard lock(mu_);
            closed_ = true;
            cv_.notify_all();
        });
    }
    ~Child() { stop(SIGKILL); }

    // Waits until the output holds `what` (true) or the output ends or the time is up (false).
    bool waitFor(const std::string& what, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            return closed_ || text_.find(what) != std::string::npos;
        }) && text_.find(what) != std::string::npos;
    }

    // Waits until the output holds `what` `times` times (true) or it ends or the time is up.
    bool waitForCount(const std::string& what, int times, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        auto count = [&] {
            int n = 0;
            for (auto at = text_.find(what); at != std::string::npos; at = text_.find(what, at + 1))
                ++n;
            return n;
        };
        return cv_.wait_for(lock, limit, [&] { return closed_ || count() >= times; }) &&
               count() >= times;
    }

    pid_t pid() const { return pid_; }

    // Waits for a whole line starting with `prefix` (output arrives in pieces).
    bool waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        auto whole = [&] {
            auto at = text_.find(prefix);
            return at != std::string::npos && text_.find('\n', at) != std::string::npos;
        };
        return cv_.wait_for(lock, limit, [&] { return closed_ || whole(); }) && whole();
    }

    // The exit status after `sig` (0: just wait).
    int stop(int sig) {
        if (pid_ > 0) {
            if (sig) ::kill(pid_, sig);
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) reader_.join();
        return status_;
    }

    std::string text() {
        std::lock_guard lock(mu_);
        return text_;
    }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    bool closed_ = false;
};

// A virtual X display of its own: Xvfb picks a free display number and tells it on a pipe.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", nullptr);
            std::_Exit(127);
        }
        ::close(fds[1]);
        FILE* f = ::fdopen(fds[0], "r");
        int number = -1;
        if (std::fscanf(f, "%d", &number) == 1) display_ = ":" + std::to_string(number);
        std::fclose(f);
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

constexpr const char* kTitle = "交通信号控制机上位机";

// A history file with one UDP controller at `address`, its sketch showing phases 1 to 4.
void storeOneController(const qt::TempDir& dir, const std::string& address) {
    const std::string port = address.substr(address.rfind(':') + 1);
    std::ofstream(dir.path() / "history.yaml") << "signal:\n"
                                                  "  - id: 2\n"
                                                  "    name: \"crossing\"\n"
                                                  "    address: \""
                                               << address
                                               << "\"\n"
                                                  "    status: 0\n"
                                                  "    version: \"\"\n"
                                                  "    model: 3\n"
                                                  "    ip: \"127.0.0.1\"\n"
                                                  "    port: "
                                               << port
                                               << "\n"
                                                  "    canalization: {type: 2, left_in: 1, "
                                                  "right_in: 3, sidewalk: 2, sidewalk2: 4}\n";
}

// A virtual display, a simulated controller and a working directory whose history holds it.
struct Scene {
    VirtualDisplay display;
    qt::Sim sim{{"--udp", "127.0.0.1:0"}};
    qt::TempDir dir;
    Scene() { storeOneController(dir, sim.address()); }
};

// A child process of `parent` whose command name is `name` (as /proc shows it, at most 15
// characters), or 0.
pid_t childNamed(pid_t parent, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && line.substr(open + 1, close - open - 1) == name)
            return static_cast<pid_t>(std::atol(line.c_str()));
    }
    return 0;
}

// The colours of a screenshot with the number of pixels of each, as "#RRGGBB" -> count.
std::map<std::string, long> histogram(const std::string& png) {
    std::map<std::string, long> out;
    auto text = capture("convert " + png + " -format %c histogram:info:-");
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        auto hash = line.find('#');
        if (hash == std::string::npos) continue;
        out[line.substr(hash, 7)] += std::atol(line.c_str());
    }
    return out;
}

TEST(DesktopSmoke, TheWindowShowsThePagesAndAnswersThem) {
#if !QUORVEL_DESKTOP
    GTEST_SKIP() << "built without the desktop window";
#endif
    for (const char* tool : {"Xvfb", "xwininfo", "import", "identify"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";

    // One stored controller: the pages load it at start, and its coming online is an event
    // that must reach the page.
    Scene scene;
    ASSERT_FALSE(scene.display.name().empty()) << "Xvfb did not start";
    auto& [display, sim, dir] = scene;
    Child program(
        {qt::binPath("quorvel")},
        {"DISPLAY=" + display.name(), "WAYLAND_DISPLAY", "QUORVEL_SMOKE=1", "QUORVEL_TOKEN"},
        dir.path().string());

    // The self-check waits until the pages have drawn, then calls main.App.Version, asks the
    // system theme and makes two calls nested too deep; wait for the last of its lines, which
    // are written one after the other.
    ASSERT_TRUE(program.waitForLine("self-check: a call nested 20000 deep -> ", 60s))
        << program.text();
    std::string log = program.text();
    // Refused by the bridge's bound before they are parsed; the program goes on.
    for (const char* depth : {"100", "20000"})
        EXPECT_NE(log.find(std::string("self-check: a call nested ") + depth +
                           " deep -> \"the call nests deeper than 64 levels\"\n"),
                  std::string::npos)
            << log;
    EXPECT_NE(log.find("self-check: main.App.Version -> 0\n"), std::string::npos) << log;
    // The first screen index.html carries is painted before the pages' script has made them
    // live, never after.
    auto msAfter = [&](const std::string& prefix) -> long {
        auto at = log.find(prefix);
        return at == std::string::npos ? -1 : std::stol(log.substr(at + prefix.size()));
    };
    long drawn = msAfter("first page drawn in ");
    long live = msAfter("pages loaded in ");
    EXPECT_GT(drawn, 0) << log;
    EXPECT_GT(live, 0) << log;
    EXPECT_LE(drawn, live) << log;
    // The start line: what runs and where the controller list is kept.
    EXPECT_NE(log.find(" started: window opened; controller list in " +
                       (std::filesystem::canonical(dir.path()) / "history.yaml").string() + "\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.find("self-check: runtime.SystemTheme -> \"light\"\n") != std::string::npos ||
                log.find("self-check: runtime.SystemTheme -> \"dark\"\n") != std::string::npos)
        << log;

    const std::string env = "DISPLAY=" + display.name() + " ";
    auto tree = capture(env + "xwininfo -root -tree");
    ASSERT_TRUE(tree);
    auto line = tree->find(std::string("\"") + kTitle + "\"");
    ASSERT_NE(line, std::string::npos) << *tree;
    std::string windowLine = tree->substr(line, tree->find('\n', line) - line);
    EXPECT_NE(windowLine.find(" 1000x750+"), std::string::npos) << windowLine;

    // Not blank: the pages' background picture and texts give many colours, a window that drew
    // nothing gives one or two.
    auto shot = (dir.path() / "shot.png").string();
    ASSERT_TRUE(capture(env + "import -window root " + shot));
    auto colours = capture("identify -format %k " + shot);
    ASSERT_TRUE(colours);
    EXPECT_GT(std::stoi(*colours), 100) << "the screenshot is nearly blank";

    EXPECT_TRUE(program.waitFor("self-check: event online -> 1\n", 10s)) << program.text();

    int status = program.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    log = program.text();
    auto closed = log.rfind(" ::  app runing...\n");
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_EQ(log.substr(log.rfind('\n', closed) + 1, 5), "INFO ");
    // Nothing logged after it.
    EXPECT_EQ(log.find(" :: ", closed + 5), std::string::npos) << log;
}

TEST(DesktopSmoke, TheMultipleMonitorShowsLiveLampColours) {
#if !QUORVEL_DESKTOP
    GTEST_SKIP() << "built without the desktop window";
#endif
    for (const char* tool : {"Xvfb", "import", "convert"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
    Scene scene;
    ASSERT_FALSE(scene.display.name().empty()) << "Xvfb did not start";
    auto& [display, sim, dir] = scene;
    Child program({qt::binPath("quorvel")},
                  {"DISPLAY=" + display.name(), "WAYLAND_DISPLAY", "QUORVEL_SMOKE=1",
                   "QUORVEL_SMOKE_ROUTE=/4590_monitor_m", "QUORVEL_TOKEN"},
                  dir.path().string());
    ASSERT_TRUE(program.waitForLine("self-check: screen shown -> ", 90s)) << program.text();
    // The sketch's four lamps are lit by the controller's running record: phases 1 and 2 green,
    // 3 and 4 red in its first stage.
    const std::string log = program.text();
    EXPECT_NE(log.find("self-check: screen shown -> {\"route\":\"/4590_monitor_m\""),
              std::string::npos)
        << log;

    auto shot = (dir.path() / "monitor.png").string();
    ASSERT_TRUE(capture("DISPLAY=" + display.name() + " import -window root " + shot));
    auto colours = histogram(shot);
    EXPECT_GT(colours.size(), 100u) << "the screenshot is nearly blank";
    // Lamps of 20 px (about 300 pixels each) and the diagram's bars in the lamp colours.
    EXPECT_GT(colours["#FF0000"], 300) << "no red lamp";
    EXPECT_GT(colours["#008000"], 300) << "no green lamp";
    program.stop(SIGTERM);
}

// The web view's page process dies (a crash, the memory limit): the window shows the pages
// again, from their start.
TEST(DesktopSmoke, ThePagesComeBackWhenTheirProcessDies) {
#if !QUORVEL_DESKTOP
    GTEST_SKIP() << "built without the desktop window";
#endif
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    qt::TempDir dir;
    Child program(
        {qt::binPath("quorvel")},
        {"DISPLAY=" + display.name(), "WAYLAND_DISPLAY", "QUORVEL_SMOKE=1", "QUORVEL_TOKEN"},
        dir.path().string());
    ASSERT_TRUE(program.waitForLine("pages loaded in ", 60s)) << program.text();
    pid_t page = childNamed(program.pid(), "WebKitWebProces");
    ASSERT_GT(page, 0) << "no page process under the program";
    ASSERT_EQ(::kill(page, SIGKILL), 0);
    EXPECT_TRUE(program.waitFor("the web view's process ended (crash)", 30s)) << program.text();
    EXPECT_TRUE(program.waitForCount("pages loaded in ", 2, 60s)) << program.text();
    program.stop(SIGTERM);
}

TEST(DesktopSmoke, WithoutADisplayItLogsTheErrorAndExits1) {
#if !QUORVEL_DESKTOP
    GTEST_SKIP() << "built without the desktop window";
#endif
    qt::TempDir dir;
    Child program({qt::binPath("quorvel")}, {"DISPLAY", "WAYLAND_DISPLAY"}, dir.path().string(),
                  /*withStderr=*/false);
    int status = program.stop(0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string out = program.text();
    auto running = out.find(" ::  app runing...\n");
    auto fatal = out.find("FATAL ");
    ASSERT_NE(running, std::string::npos) << out;
    ASSERT_NE(fatal, std::string::npos) << out;
    EXPECT_LT(running, fatal);
    EXPECT_NE(out.find(" ::  Error:cannot open display", fatal), std::string::npos) << out;
}

}  // namespace
