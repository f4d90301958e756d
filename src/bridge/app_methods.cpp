#include "bridge/app_methods.hpp"

#include "bridge/bind.hpp"
#include "operation/trace_methods.hpp"

namespace quorvel::bridge {

void registerMethods(MethodTable& table, operation::Operation& operation, App& app) {
    table.add("main.App.Version",
              [&app](const nlohmann::json&) -> Result<nlohmann::json> { return app.Version(); });

    using O = operation::Operation;
    // The registry's methods never wait behind a controller's calls (a dead controller can
    // still be deleted at once); every other method talks to the controller its first argument
    // names, and waits behind that controller's calls.
    auto registry = [&](const char* name, auto method) {
        bind(table, std::string("operation.Operation.") + name, operation, method);
    };
    auto op = [&](const char* name, auto method,
                  MethodTable::Queue queue = MethodTable::Queue::ByController) {
        bind(table, std::string("operation.Operation.") + name, operation, method, queue);
    };
    // Reads that only the controller can answer fail at once behind a running call while its
    // heartbeat finds it offline; manual commands go ahead of whatever waits for the controller.
    constexpr auto kRead = MethodTable::Queue::ControllerRead;
    constexpr auto kCommand = MethodTable::Queue::ManualCommand;
    table.setOfflineCheck([&operation](std::int64_t id) { return operation.offline(id); });
    // Registry.
    registry("LoadHistory", &O::LoadHistory);
    registry("Get", &O::Get);
    registry("Add", &O::Add);
    registry("Delete", &O::Delete);
    registry("ReConnect", &O::ReConnect);
    registry("Edit", &O::Edit);
    registry("LoadComm", &O::LoadComm);
    // Monitoring and manual control.
    op("RunStatus_4590", &O::RunStatus_4590, kRead);
    op("RunModel_4590", &O::RunModel_4590, kRead);
    op("ReadRunning", &O::ReadRunning, kRead);
    op("GPSTiming", &O::GPSTiming);
    op("AppointPlan", &O::AppointPlan, kCommand);
    op("AppointStage", &O::AppointStage, kCommand);
    op("AppointRunModel", &O::AppointRunModel, kCommand);
    op("QuitAppoint", &O::QuitAppoint, kCommand);
    // Forces with an automatic release, the pending releases and the operator action log.
    using M = operation::ManualControl;
    // The forces talk to the controller; the pending releases and the log are files.
    auto manual = [&](const char* name, auto method,
                      MethodTable::Queue queue = MethodTable::Queue::Shared) {
        bind(table, std::string("operation.Operation.") + name, operation.manual(), method, queue);
    };
    manual("AppointPlanTimed", &M::AppointPlanTimed, kCommand);
    manual("AppointStageTimed", &M::AppointStageTimed, kCommand);
    manual("AppointRunModelTimed", &M::AppointRunModelTimed, kCommand);
    manual("PendingReleases", &M::PendingReleases);
    manual("ActionLog", &M::ActionLog);
    // Basic settings.
    op("Time_4590", &O::Time_4590);
    op("TimeZone_4590", &O::TimeZone_4590);
    op("TimeZoneSeconds_4590", &O::TimeZoneSeconds_4590);
    op("ReadPhaseNum_4590", &O::ReadPhaseNum_4590, kRead);
    op("ReadPhaseConfig_4590", &O::ReadPhaseConfig_4590, kRead);
    op("WritePhaseConfig_4590", &O::WritePhaseConfig_4590);
    op("ReadCountDown_4590", &O::ReadCountDown_4590, kRead);
    op("WriteCountDown_4590", &O::WriteCountDown_4590);
    // Plans and stages.
    op("ReadStage_4590", &O::ReadStage_4590);
    op("WriteStage_4590", &O::WriteStage_4590);
    op("ReadPlan_4590", &O::ReadPlan_4590);
    op("WritePlan_4590", &O::WritePlan_4590);
    op("ReadScheme_4590", &O::ReadScheme_4590, kRead);
    op("WriteScheme_4590", &O::WriteScheme_4590);
    registry("ForgetCache", &O::ForgetCache);
    registry("CacheTimes", &O::CacheTimes);
    // Daily and annual plans.
    op("ReadDailyPlan_4590", &O::ReadDailyPlan_4590, kRead);
    op("WriteDailyPlan_4590", &O::WriteDailyPlan_4590);
    op("ReadYearPlan_4590", &O::ReadYearPlan_4590, kRead);
    op("WriteYearPlan_4590", &O::WriteYearPlan_4590);
    // Configuration snapshots.
    op("TakeSnapshot", &O::TakeSnapshot);
    op("LoadSnapshot", &O::LoadSnapshot);
    op("CompareSnapshots", &O::CompareSnapshots);
    op("RestoreSnapshot", &O::RestoreSnapshot);
    op("ResumeRestore", &O::ResumeRestore);
    op("RollBackRestore", &O::RollBackRestore);
    // The journals are files; a restore still running is never listed nor dismissed.
    registry("InterruptedRestores", &O::InterruptedRestores);
    registry("DismissRestore", &O::DismissRestore);
    op("Fingerprints", &O::Fingerprints);
    // Fleet work runs on threads of its own: starting a job, following and cancelling it never
    // wait behind a controller's calls, and its exchanges never hold the call pool.
    registry("FleetBackup", &O::FleetBackup);
    registry("FleetDrift", &O::FleetDrift);
    registry("FleetPushPreview", &O::FleetPushPreview);
    registry("FleetPushApply", &O::FleetPushApply);
    registry("FleetJob", &O::FleetJob);
    registry("FleetCancel", &O::FleetCancel);
    registry("FleetSections", &O::FleetSections);
    registry("FleetFileName", &O::FleetFileName);
    // The protocol trace: read from the client's ring, never waiting behind its calls.
    using T = operation::TraceMethods;
    auto trace = [&](const char* name, auto method) {
        bind(table, std::string("operation.Operation.") + name, operation.traceMethods(), method);
    };
    trace("TraceRows", &T::TraceRows);
    trace("TraceFrame", &T::TraceFrame);
    trace("SaveTrace", &T::SaveTrace);
}

std::function<void(App::Context)> publishTo(operation::Operation& operation) {
    return [&operation](App::Context ctx) { operation.setEventSink(std::move(ctx)); };
}

}  // namespace quorvel::bridge
