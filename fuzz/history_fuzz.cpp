// Arbitrary history.yaml text through the loader, and what it yielded through the writer and
// the loader again: whatever the loader accepts, the program writes back so that it reads whole
// and unchanged, or a restart would lose or alter controllers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "operation/history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::operation;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ParsedHistory first = parseHistory(text);
    const std::string written = historyToYaml(first.history);
    const ParsedHistory again = parseHistory(written);
    if (!again.problem.empty() || !(again.history == first.history)) {
        std::fprintf(stderr, "history written does not read back whole: %s\n--- written:\n%s\n",
                     again.problem.c_str(), written.c_str());
        std::abort();
    }
    return 0;
}
