// Arbitrary text through the snapshot file's reader: it must refuse or accept within its bounds
// (libFuzzer's memory and time limits catch a reader that builds an alias-repeated tree), and
// whatever it accepts holds only values the writes can send and reads back whole and unchanged
// from the text the program writes for it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "snapshot/snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel::snapshot;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto first = fromYaml(text);
    if (!first) return 0;
    if (auto u = unsendable(first->Config)) {
        std::fprintf(stderr, "accepted a value no write can send: %s\n", u->text.c_str());
        std::abort();
    }
    const std::string written = toYaml(*first);
    auto again = fromYaml(written);
    if (!again || !(again->Config == first->Config) || !(again->Controller == first->Controller) ||
        again->Taken != first->Taken) {
        std::fprintf(stderr, "snapshot written does not read back whole: %s\n--- written:\n%s\n",
                     again ? "changed" : again.error().text.c_str(), written.c_str());
        std::abort();
    }
    return 0;
}
