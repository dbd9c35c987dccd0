// The folder the three programs keep "config.dat", the settings file beside it and language
// files in: $XDG_CONFIG_HOME/klangsieb (~/.config/klangsieb by default), as Linux desktop
// programs keep theirs; a working folder that already holds a "config.dat" keeps being used,
// so set-ups from before stay as they are. Main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace ks {

// What the folder is chosen from; from_environment() reads the process's own.
struct SettingsEnvironment {
    std::string xdg_config_home;  // empty: not set
    std::string home;
    std::filesystem::path working_folder = ".";

    static SettingsEnvironment from_environment();
};

// $XDG_CONFIG_HOME/klangsieb, or ~/.config/klangsieb where that is unset, empty or relative
// (the XDG rules ignore a relative one). Empty when neither it nor $HOME is known.
std::filesystem::path xdg_settings_folder(const SettingsEnvironment& env);

// ~/.local/share/klangsieb: where the menu entry of earlier versions kept the files.
std::filesystem::path old_settings_folder(const SettingsEnvironment& env);

struct SettingsPlace {
    std::filesystem::path folder;
    bool working_folder = false;  // the working folder held a config.dat
    std::string moved;            // one line when the old folder's files were moved over
};

// The working folder when it holds a "config.dat", else the XDG folder. With move_old, a
// "config.dat" in the old folder, where the XDG folder has none yet, is moved over once with
// its settings file and language files (the folder is made); a failure to move is said in
// `moved` too, and the files stay where they were.
SettingsPlace choose_settings_folder(const SettingsEnvironment& env, bool move_old);

// The "config.dat" the command-line tools read when no --config is given: that of
// choose_settings_folder without moving, or the old folder's while the new one has none.
std::filesystem::path default_config_file(const SettingsEnvironment& env);

}  // namespace ks
