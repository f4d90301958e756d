// The fleet's file names: safe on Linux and Windows file systems, found again, a replaced file
// kept under a free name, and a name in Chinese reaching the disk as it is (on Windows too,
// where a path made from narrow text would read it in the ANSI code page).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "fleet/fleet.hpp"
#include "platform/durable_file.hpp"
#include "platform/files.hpp"
#include "support/support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(FleetFileNames, SafeOnLinuxAndWindows) {
    struct Case {
        std::string text, stem;
    };
    const Case cases[] = {
        {"Cross A", "Cross A"},
        {"十字路口 北", "十字路口 北"},
        {R"(a<b>c:d"e/f\g|h?i*j)", "a_b_c_d_e_f_g_h_i_j"},
        {"tab\there\x7f", "tab_here_"},
        {"ends. . ", "ends"},
        {"  lead", "lead"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com1", "_Com1"},
        {"LPT9 ", "_LPT9"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"", "_"},
        {"...", "_"},
        {"bad\xff\xfe utf", "bad__ utf"},
        {"cut\xe5\x8d", "cut__"},
    };
    for (const auto& c : cases) EXPECT_EQ(fleet::safeFileStem(c.text), c.stem) << c.text;

    // Cut at a character's boundary, never inside one.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "路";
    const auto cut = fleet::safeFileStem(chinese, 160);
    EXPECT_EQ(cut.size(), 159u);  // 53 characters of 3 bytes
    EXPECT_EQ(cut, chinese.substr(0, 159));

    EXPECT_EQ(fleet::backupFileName("Cross A", "127.0.0.1:4001"), "Cross A@127.0.0.1_4001.yaml");
    EXPECT_EQ(fleet::backupFileName("", "/dev/ttyUSB0"), "_dev_ttyUSB0.yaml");
    EXPECT_EQ(fleet::backupFileName("", "COM3"), "_COM3.yaml");
    // However long the name, the address stays whole and the file name within bounds.
    const auto longName = fleet::backupFileName(chinese, "192.168.100.200:65535");
    EXPECT_LE(longName.size(), 160u + 5);
    EXPECT_TRUE(longName.ends_with("@192.168.100.200_65535.yaml")) << longName;
}

TEST(FleetFileNames, FindsAControllersSnapshotAndKeepsTheReplacedOneUnderAFreeName) {
    test::TempDir dir;
    auto touch = [&](const std::string& name) {
        std::ofstream(dir.path() / name) << "x";
        return dir.path() / name;
    };
    EXPECT_TRUE(fleet::findSnapshot(dir.path(), "A", "10.0.0.1:1").empty());
    // Named for the address under another name (a backup made without the name).
    const auto plain = touch("10.0.0.1_1.yaml");
    touch("110.0.0.1_1.yaml");  // another address that ends the same way
    EXPECT_EQ(fleet::findSnapshot(dir.path(), "A", "10.0.0.1:1"), plain);
    const auto own = touch("A@10.0.0.1_1.yaml");
    EXPECT_EQ(fleet::findSnapshot(dir.path(), "A", "10.0.0.1:1"), own);
    // Two candidates and no file of its own: none is taken for it.
    EXPECT_TRUE(fleet::findSnapshot(dir.path(), "B", "10.0.0.1:1").empty());

    const auto kept = fleet::keptName(own, "2026-12-31T08:15:00Z");
    EXPECT_EQ(kept.filename(), "A@10.0.0.1_1.2026-12-31T081500Z.yaml");
    touch(kept.filename().string());
    EXPECT_EQ(fleet::keptName(own, "2026-12-31T08:15:00Z").filename(),
              "A@10.0.0.1_1.2026-12-31T081500Z.2.yaml");
}

TEST(FleetFileNames, AChineseNameReachesTheDiskAsItIs) {
    test::TempDir dir;
    const std::string name = "东门 路口";
    const std::string address = "127.0.0.1:4001";
    const auto file = dir.path() / platform::pathFromUtf8(fleet::backupFileName(name, address));
    ASSERT_TRUE(platform::writeFileReplacing(file, "x"));
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        onDisk.push_back(platform::utf8Of(entry.path().filename()));
    EXPECT_EQ(onDisk, std::vector<std::string>{"东门 路口@127.0.0.1_4001.yaml"});
    EXPECT_EQ(fleet::findSnapshot(dir.path(), name, address), file);
    EXPECT_EQ(platform::utf8Of(fleet::keptName(file, "2026-12-31T08:15:00Z").filename()),
              "东门 路口@127.0.0.1_4001.2026-12-31T081500Z.yaml");
}

}  // namespace
}  // namespace quorvel
