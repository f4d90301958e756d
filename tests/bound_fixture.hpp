#pragma once
// A registry bound in a method table as the pages reach it, with its events recorded: the base
// of the tests that call bound methods by their page-facing names.
#include <gtest/gtest.h>

#include "bridge/app_methods.hpp"
#include "operation/operation.hpp"
#include "operation_fixture.hpp"
#include "support/support.hpp"

namespace quorvel::test {

class BoundMethods : public ::testing::Test {
  protected:
    BoundMethods() {
        op.setEventSink(sink);
        bridge::registerMethods(table, op, app);
    }
    bridge::CallResult call(const std::string& method, nlohmann::json args) {
        return table.call("operation.Operation." + method, args);
    }
    // The value of a call that must succeed.
    nlohmann::json ok(const std::string& method, nlohmann::json args) {
        auto r = call(method, args);
        EXPECT_EQ(r.kind, bridge::CallResult::Kind::Ok) << method << ": " << r.error;
        return r.value;
    }

    LogCapture log;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    TempDir dir;
    operation::Operation op{dir.path() / "history.yaml"};
    bridge::App app;
    bridge::MethodTable table;
};

}  // namespace quorvel::test
