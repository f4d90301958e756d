#pragma once
// Every method bound to the pages, registered once in one table under its page-facing name:
// "main.App.Version" and "operation.Operation.<Method>".
#include <functional>

#include "bridge/app.hpp"
#include "bridge/method_table.hpp"
#include "operation/operation.hpp"

namespace quorvel::bridge {

void registerMethods(MethodTable& table, operation::Operation& operation, App& app);

// The process-wide slot of the window context: the registry sends its events through it.
std::function<void(App::Context)> publishTo(operation::Operation& operation);

}  // namespace quorvel::bridge
