// The program: the program log first, then the window with the embedded pages and the two bound
// objects `App` and `Operation`; "app runing..." once the window has closed.
//
//   quorvel                         the desktop window
//   quorvel --serve [HOST:]PORT     browser mode: the same pages and calls over HTTP
//   quorvel --in-data-folder ...    either of them in the user's data folder (the menu entry)
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/app.hpp"
#include "logging/log.hpp"
#include "pages/pages.hpp"
#include "app/data_folder.hpp"
#include "app/desktop_start.hpp"
#include "app/serve.hpp"
#include "app/start_line.hpp"
#include "bridge/app_methods.hpp"
#include "bridge/method_table.hpp"
#include "operation/operation.hpp"
#if QUORVEL_DESKTOP
#include "bridge/desktop_window.hpp"
#endif

namespace {

constexpr const char* kUsage =
    "usage: quorvel                      open the window\n"
    "       quorvel --serve [HOST:]PORT  serve the pages to a browser instead\n"
    "                                    (HOST 127.0.0.1 unless given; PORT 0 takes a free one)\n"
    "Either form may begin with --in-data-folder: the program then keeps history.yaml, the\n"
    "manual-control file and the action log in $XDG_DATA_HOME/quorvel (~/.local/share/quorvel),\n"
    "made on first start, instead of the working directory. The menu entry starts it so.\n";

// Ends the process without running destructors: the registry's heartbeat tasks and calls still
// in flight keep running until then, and nothing is to be written or closed at exit.
[[noreturn]] void finish(int status) {
    spdlog::default_logger()->flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    app::useParentConsole();

    // Usage errors go to standard error before anything is set up.
    std::optional<bridge::Endpoint> serve;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int next = 1;
    const bool inDataFolder = argc > next && std::strcmp(argv[next], "--in-data-folder") == 0;
    if (inDataFolder) ++next;
    if (argc > next && std::strcmp(argv[next], "--serve") == 0) {
        if (argc != next + 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        auto at = bridge::parseEndpoint(argv[next + 1]);
        if (!at) {
            std::fprintf(stderr, "quorvel: %s\n%s", at.error().text.c_str(), kUsage);
            return 2;
        }
        serve = *at;
    } else if (argc > next) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (inDataFolder) {
        if (auto entered = app::enterUserDataFolder(); !entered) {
            std::fprintf(stderr, "quorvel: %s\n", entered.error().text.c_str());
            return 1;
        }
    }

    if (!serve) {
        // Before the log and the controller list: a second desktop start only opens a window.
        auto handedOver = app::openOnRunningInstance();
        if (!handedOver) {
            std::fprintf(stderr, "quorvel: %s\n", handedOver.error().text.c_str());
            return 1;
        }
        if (*handedOver) return 0;
    }

    logging::setupProgramLog(argc > 0 ? argv[0] : "quorvel");
    operation::raiseOpenFileLimit();

    // Both live until the process ends (see finish()).
    auto* op = new operation::Operation(operation::kHistoryFile);
    auto* application = new bridge::App(bridge::publishTo(*op));
    auto* table = new bridge::MethodTable;
    bridge::registerMethods(*table, *op, *application);
    auto startup = [application](bridge::App::Context ctx) { application->startup(std::move(ctx)); };

    Status ran;
    if (serve) {
        ran = app::runServe(*table, pages::pageFiles(), *serve, startup);
    } else {
#if QUORVEL_DESKTOP
        bridge::WindowOptions window;
        window.title = "交通信号控制机上位机";
        window.width = 1000;
        window.height = 750;
        window.red = 27;
        window.green = 38;
        window.blue = 54;
        window.alpha = 1;
        window.pages = pages::pageFiles();
        const char* smoke = std::getenv("QUORVEL_SMOKE");
        window.selfCheck = smoke && std::string_view(smoke) == "1";
        auto opened = [&startup](bridge::App::Context ctx) {
            startup(std::move(ctx));
            SPDLOG_INFO("{}", app::startLine("window opened"));
        };
        ran = bridge::runDesktopWindow(argc, argv, *table, window, opened);
#else
        ran = fail(
            "this build has no desktop window (built without QUORVEL_DESKTOP); "
            "use quorvel --serve [HOST:]PORT");
#endif
    }

    SPDLOG_INFO("app runing...");
    if (!ran) {
        SPDLOG_CRITICAL("Error:{}", ran.error().text);
        finish(1);
    }
    finish(0);
}
