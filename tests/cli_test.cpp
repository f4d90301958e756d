// quorvel-cli as a user runs it: a real process against a real quorvel-sim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/support.hpp"

namespace quorvel {
namespace {

using test::cli;

// Runs the client as a child process, mostly against a simulator started for that test, and checks
// its three results apart: the value as JSON on standard output, diagnostics and error text on
// standard error, and the exit status. Status 0 means the operation worked, 1 that it failed while
// running, and 2 that the command line was refused. Usage errors and the port list need no
// simulator.
TEST(Cli, ReadsTheVersionAsOneLineOfJson) {
    test::Sim sim;
    auto r = cli("--udp " + sim.address() + " ReadDeviceVersion");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\"1.2.0.0\"\n");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, VerboseSendsTheFramesToStandardErrorOnly) {
    test::Sim sim;
    auto r = cli("--udp " + sim.address() + " --id 2 -v ReadDeviceVersion");
    EXPECT_EQ(r.status, 0);
    // The same output as without -v, so a script can turn the frames on and still parse the
    // result.
    EXPECT_EQ(r.out, "\"1.2.0.0\"\n");
    EXPECT_NE(r.err.find("send ========> : 7E 00 13 00 00 01 00 00 00 02 01 01 10 01 01 04 01 02 "
                         "00 00 43 D7 7D"),
              std::string::npos)
        << r.err;
}

TEST(Cli, WritesPrintOnlyTheResultAndTheirDiagnosticsGoToTheLog) {
    test::Sim sim;
    const std::string link = "--udp " + sim.address();
    struct Case {
        std::string args;
        std::string diagnostic;  // the line -v shows on standard error
    };
    const Case cases[] = {
        {"WritePlan '[{\"plan_no\":1,\"stage_no_chain\":[1,2],\"stage_time_chain\":[30,20]}]'",
         "_len :  1 ap  :  7"},
        {"WriteSchedulingData '[{\"no\":1,\"priority\":1,\"week\":[1],\"month\":[1],"
         "\"day\":[1],\"daily_plan_no\":1}]'",
         "10000010 1110000000000011 10000000000000000000000000000001"},
    };
    // Each write runs twice, without and with -v. Standard output must be the same both times,
    // "null" for an operation that returns no value, and the diagnostic is looked for only in the
    // second run.
    for (const auto& c : cases) {
        auto r = cli(link + " " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "null\n") << c.args;
        auto v = cli(link + " -v " + c.args);
        EXPECT_EQ(v.out, "null\n") << c.args;
        EXPECT_NE(v.err.find(c.diagnostic), std::string::npos) << v.err;
    }
}

TEST(Cli, FixedWaitKeepsTheWholeWaitOverASerialLine) {
    test::Sim sim({"--pty", "--pace"});
    // The empty string is the default wait. Both ways must read the same value from the same
    // simulator.
    for (const char* wait : {"", "--fixed-wait "}) {
        auto r = cli(std::string("--serial ") + sim.address() + " -v " + wait + "ReadPlanNum");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "3\n");
    }
}

TEST(Cli, FailureIsTheErrorTextAndExitOne) {
    // The simulator is told to drop what it gets, so the client ends in its timeout rather than in
    // an error from the controller.
    test::Sim sim({"--udp", "127.0.0.1:0", "--drop", "1"});
    auto r = cli("--udp " + sim.address() + " ReadDeviceVersion");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("timeout"), std::string::npos) << r.err;
}

TEST(Cli, UsageErrorsExitTwo) {
    // Nothing has to listen on these addresses: the arguments are refused with the usage text, not
    // with the timeout of a failed call.
    const char* cases[] = {
        "ReadDeviceVersion",                              // no link
        "--udp 127.0.0.1:9 --serial /dev/null ReadPlan",  // both links
        "--udp 127.0.0.1:9",                              // no operation
        "--udp 127.0.0.1:9 NoSuchOperation",
        "--udp 127.0.0.1:9 ReadPlan '[1,'",       // not JSON
        "--udp 127.0.0.1:9 ReadPlan '\"text\"'",  // wrong JSON type
        "--udp 127.0.0.1:9 --id x ReadPlan",
        "--udp 127.0.0.1:9 WriteTime '\"2024-03-05T08:09:10+1:2\"'",  // a short zone offset
        "--udp 127.0.0.1:9 WriteTime 1e300",                          // past what a clock holds
        "--bogus",
    };
    for (const char* args : cases) {
        auto r = cli(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

// A backup that the disk cannot hold is reported as failed, and leaves the earlier backup as it
// was and no half file beside it.
TEST(Cli, ABackupTheDiskCannotHoldFailsAndKeepsTheEarlierOne) {
    test::Sim sim;
    test::TempDir dir;
    const auto file = dir.path() / "cross.yaml";
    std::ofstream(file) << "earlier backup\n";
    // Declared outside the block so that the result outlives the size limit, and the checks below
    // run without it.
    test::CliRun r;
    {
        test::FileSizeLimit full(1024);  // a snapshot is larger; the error text is not
        r = cli("--udp " + sim.address() + " backup " + file.string());
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file.string() + ": cannot be written: write"), std::string::npos) << r.err;
    // The system's own text for a write past the file size limit, so the cause reaches the user
    // and not just the failure.
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(file), "earlier backup\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // Comparing the whole listing also catches a leftover temporary file under a name this test
    // could not foresee.
    EXPECT_EQ(names, std::vector<std::string>{"cross.yaml"});
}

TEST(Cli, ListsPorts) {
    auto r = cli("--list-ports");
    // Only the status is checked, as the ports differ from machine to machine and there may be
    // none.
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace quorvel
