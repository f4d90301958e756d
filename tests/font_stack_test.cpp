// The text font stack as the window cuts it to the families a machine has.
#include "bridge/font_stack.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvel {
namespace {

using bridge::fontStackIn;
using bridge::installedFontFamily;
using Stack = std::vector<std::string>;

TEST(FontStack, IsReadFromTheStylesheetAsTheBuildOrTheSourceWritesIt) {
    struct Case {
        const char* css;
        std::optional<Stack> stack;
    };
    const Case cases[] = {
        // Minified, as the build writes it.
        {"a{b:c}body{font-family:var(--installed-font-family,Helvetica Neue,Noto Sans CJK SC,"
         "sans-serif);font-size:14px}",
         Stack{"Helvetica Neue", "Noto Sans CJK SC", "sans-serif"}},
        // Quoted and spaced, as the source has it.
        {"body { font-family: var(--installed-font-family, 'Helvetica Neue', \"PingFang SC\" ,"
         " Arial, sans-serif); }",
         Stack{"Helvetica Neue", "PingFang SC", "Arial", "sans-serif"}},
        {"body{font-family:Arial,sans-serif}", std::nullopt},
        {"body{font-family:var(--installed-font-family,Arial", std::nullopt},
        {"body{font-family:var(--installed-font-family,)}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(fontStackIn(c.css), c.stack) << c.css;
}

TEST(FontStack, KeepsWhatTheMachineHasInOrderAndEveryGenericFamily) {
    const Stack stack{"Helvetica Neue",   "Helvetica", "PingFang SC", "Microsoft YaHei",
                      "Noto Sans CJK SC", "Arial",     "sans-serif"};
    struct Case {
        std::set<std::string> installed;
        std::string value;
    };
    const Case cases[] = {
        {{"Noto Sans CJK SC"}, R"("Noto Sans CJK SC", sans-serif)"},
        {{}, "sans-serif"},
        {{"Microsoft YaHei", "Helvetica Neue"},
         R"("Helvetica Neue", "Microsoft YaHei", sans-serif)"},
        // Arial stands in for Helvetica in the web view, so Helvetica keeps its place.
        {{"Arial", "Noto Sans CJK SC"}, R"("Helvetica", "Noto Sans CJK SC", "Arial", sans-serif)"},
    };
    for (const auto& c : cases) {
        auto has = [&](const std::string& f) { return c.installed.contains(f); };
        EXPECT_EQ(installedFontFamily(stack, has), c.value) << c.value;
    }
    // Nothing there and no generic family: nothing to set (the full stack stays in force).
    EXPECT_EQ(installedFontFamily({"PingFang SC"}, [](const std::string&) { return false; }), "");
    // A name with a quote in it stays one CSS string.
    EXPECT_EQ(installedFontFamily({"A\"B"}, [](const std::string&) { return true; }), R"("A\"B")");
}

}  // namespace
}  // namespace quorvel
