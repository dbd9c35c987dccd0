#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/settings_folder.h"

using namespace ks;
namespace fs = std::filesystem;

namespace {

struct TempHome {
    fs::path path;
    TempHome() {
        path = fs::temp_directory_path() /
               ("ks-settings-folder-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path / "home");
        fs::create_directories(path / "work");
    }
    ~TempHome() { fs::remove_all(path); }

    SettingsEnvironment env(const std::string& xdg) const {
        SettingsEnvironment e;
        e.home = (path / "home").string();
        e.xdg_config_home = xdg;
        e.working_folder = path / "work";
        return e;
    }
};

void write_text(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Which folder, from the environment and what the working folder holds.
TEST(SettingsFolder, ChoiceByEnvironmentAndWorkingFolder) {
    struct Case {
        const char* what;
        const char* xdg;          // "" unset, "@" the temporary folder's xdg
        bool config_in_work;      // a config.dat in the working folder
        bool config_is_a_folder;  // ...which is a folder
        const char* expected;     // relative to the temporary folder
        bool working;
    };
    const std::vector<Case> cases = {
        {"XDG_CONFIG_HOME unset", "", false, false, "home/.config/klangsieb", false},
        {"XDG_CONFIG_HOME set", "@", false, false, "xdg/klangsieb", false},
        {"XDG_CONFIG_HOME relative is ignored", "rel", false, false, "home/.config/klangsieb",
         false},
        {"config.dat in the working folder", "@", true, false, "work", true},
        {"a folder named config.dat in the working folder", "", true, true, "work", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome t;
        const std::string xdg = std::string(c.xdg) == "@" ? (t.path / "xdg").string() : c.xdg;
        if (c.config_in_work) {
            if (c.config_is_a_folder)
                fs::create_directories(t.path / "work" / "config.dat");
            else
                write_text(t.path / "work" / "config.dat", "x");
        }
        const SettingsPlace p = choose_settings_folder(t.env(xdg), true);
        EXPECT_EQ(p.folder, t.path / c.expected);
        EXPECT_EQ(p.working_folder, c.working);
        EXPECT_TRUE(p.moved.empty());
        EXPECT_EQ(default_config_file(t.env(xdg)), t.path / c.expected / "config.dat");
    }
}

// The menu entry of earlier versions kept the files in ~/.local/share/klangsieb: they move
// over once, with the settings file and the language files, and only where the new folder has
// no config.dat yet.
TEST(SettingsFolder, OldFolderMovedOnce) {
    TempHome t;
    const fs::path old_folder = t.path / "home/.local/share/klangsieb";
    const fs::path folder = t.path / "home/.config/klangsieb";
    write_text(old_folder / "config.dat", "presets");
    write_text(old_folder / "klangsieb.conf", "extended");
    write_text(old_folder / "mine.lng", "language");
    write_text(old_folder / "notes.txt", "not ours");

    const SettingsPlace first = choose_settings_folder(t.env(""), true);
    EXPECT_EQ(first.folder, folder);
    EXPECT_NE(first.moved.find("moved the settings from"), std::string::npos) << first.moved;
    EXPECT_EQ(read_text(folder / "config.dat"), "presets");
    EXPECT_EQ(read_text(folder / "klangsieb.conf"), "extended");
    EXPECT_EQ(read_text(folder / "mine.lng"), "language");
    EXPECT_FALSE(fs::exists(old_folder / "config.dat"));
    EXPECT_TRUE(fs::exists(old_folder / "notes.txt"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));

    // A config.dat that turns up in the old folder again is not moved over the new one.
    write_text(old_folder / "config.dat", "older");
    const SettingsPlace second = choose_settings_folder(t.env(""), true);
    EXPECT_TRUE(second.moved.empty());
    EXPECT_EQ(read_text(folder / "config.dat"), "presets");
    EXPECT_EQ(read_text(old_folder / "config.dat"), "older");
}

// The offline tool only looks: nothing is moved for it, and it reads the old file where it is.
TEST(SettingsFolder, LookingMovesNothing) {
    TempHome t;
    write_text(t.path / "home/.local/share/klangsieb/config.dat", "presets");
    const SettingsPlace p = choose_settings_folder(t.env(""), false);
    EXPECT_TRUE(p.moved.empty());
    EXPECT_TRUE(fs::exists(t.path / "home/.local/share/klangsieb/config.dat"));
    EXPECT_FALSE(fs::exists(t.path / "home/.config/klangsieb"));
    EXPECT_EQ(default_config_file(t.env("")), t.path / "home/.local/share/klangsieb/config.dat");
}
