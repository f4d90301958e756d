#pragma once
// Browser mode: the pages and the calls over HTTP until SIGINT or SIGTERM.
#include <functional>
#include <memory>
#include <span>

#include "pages/pages.hpp"
#include "bridge/http_server.hpp"
#include "bridge/method_table.hpp"
#include "bytex/result.hpp"

namespace quorvel::app {

// Binds `at`, hands the event streams to `startup`, prints the one line
// "serving http://HOST:PORT/#token=TOKEN" on standard output and serves until SIGINT or
// SIGTERM. An error means the server could not run (the address is taken, say).
Status runServe(const bridge::MethodTable& table, std::span<const pages::PageFile> pages,
                const bridge::Endpoint& at,
                const std::function<void(std::shared_ptr<operation::EventSink>)>& startup);

}  // namespace quorvel::app
