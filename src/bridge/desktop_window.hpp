#pragma once
// The desktop transport: a GTK 3 window holding a WebKitGTK web view that shows the embedded
// pages under quorvel://app/ and carries the pages' calls to the method table.
//
// Wire protocol (the pages' bridge.js speaks it):
//   window.webkit.messageHandlers.quorvel.postMessage({name, args}) -> Promise of the JSON text
//   {"result": …} or {"error": "text"}. `name` is a method-table name or a window verb:
//   "runtime.WindowSetTitle" [title], "runtime.WindowSetTheme" ["light"|"dark"|"system"],
//   "runtime.SystemTheme" [] -> "light" | "dark".
//   Events: window.__quorvelEvent(name, data), evaluated in the page.
//
// GTK, WebKit and JavaScriptCore objects are touched on the main thread only: each call runs
// on a task of its own (MethodTable::callAsync) and its answer is handed back to the main loop.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "pages/pages.hpp"
#include "bridge/method_table.hpp"
#include "bytex/result.hpp"

namespace quorvel::bridge {

struct WindowOptions {
    std::string title;
    int width = 1000;
    int height = 750;
    // 0 to 255 each; alpha 0 to 1.
    int red = 0, green = 0, blue = 0;
    double alpha = 1;
    std::span<const quorvel::pages::PageFile> pages;
    // Runs a self-check in the page once it has loaded: waits until it has drawn, calls
    // main.App.Version through the bridge and logs both. The window stays open.
    bool selfCheck = false;
};

// Opens the window and runs it until it is closed (or the process gets SIGINT/SIGTERM, which
// close it the same way). `startup` gets the context that carries events to the pages, once,
// before the pages load. An error means the window could not run (no display, say).
Status runDesktopWindow(int& argc, char**& argv, const MethodTable& table,
                        const WindowOptions& options,
                        const std::function<void(std::shared_ptr<EventSink>)>& startup);

}  // namespace quorvel::bridge
