#include "settings/settings_folder.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "settings/config_file.h"
#include "settings/settings_file.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A rename, or a copy and removal where the two folders lie on different file systems.
bool move_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    ec.clear();
    if (!fs::copy_file(from, to, fs::copy_options::none, ec)) return false;
    fs::remove(from, ec);
    return !ec;
}

// The old folder's files into the new one; "config.dat" last, so that a move that stops
// half-way is tried again at the next start.
std::string move_old_files(const fs::path& old_folder, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "cannot make " + folder.string() + ": " + ec.message();
    std::vector<fs::path> names = {settings_file_name};
    for (const auto& entry : fs::directory_iterator(old_folder, ec))
        if (entry.path().extension() == ".lng") names.push_back(entry.path().filename());
    names.emplace_back(config_file_name);
    for (const fs::path& name : names) {
        const fs::path from = old_folder / name;
        // A language file of the same name already in the new folder is the newer one.
        if (!is_file(from) || fs::exists(folder / name, ec)) continue;
        if (!move_file(from, folder / name, ec))
            return "cannot move " + from.string() + " to " + folder.string() + ": " + ec.message();
    }
    return "moved the settings from " + old_folder.string() + " to " + folder.string();
}

}  // namespace

SettingsEnvironment SettingsEnvironment::from_environment() {
    SettingsEnvironment env;
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) env.xdg_config_home = v;
    if (const char* v = std::getenv("HOME")) env.home = v;
    return env;
}

fs::path xdg_settings_folder(const SettingsEnvironment& env) {
    if (!env.xdg_config_home.empty() && fs::path(env.xdg_config_home).is_absolute())
        return fs::path(env.xdg_config_home) / "klangsieb";
    if (env.home.empty()) return {};
    return fs::path(env.home) / ".config" / "klangsieb";
}

fs::path old_settings_folder(const SettingsEnvironment& env) {
    if (env.home.empty()) return {};
    return fs::path(env.home) / ".local" / "share" / "klangsieb";
}

SettingsPlace choose_settings_folder(const SettingsEnvironment& env, bool move_old) {
    SettingsPlace place;
    std::error_code ec;
    // Anything of that name counts: a folder there is a save that must fail, not a reason to
    // write elsewhere.
    if (fs::exists(env.working_folder / config_file_name, ec)) {
        place.folder = env.working_folder;
        place.working_folder = true;
        return place;
    }
    place.folder = xdg_settings_folder(env);
    // Without a home the working folder is the only place there is.
    if (place.folder.empty()) {
        place.folder = env.working_folder;
        place.working_folder = true;
        return place;
    }
    const fs::path old_folder = old_settings_folder(env);
    if (move_old && is_file(old_folder / config_file_name) &&
        !is_file(place.folder / config_file_name))
        place.moved = move_old_files(old_folder, place.folder);
    return place;
}

fs::path default_config_file(const SettingsEnvironment& env) {
    const SettingsPlace place = choose_settings_folder(env, false);
    const fs::path file = place.folder / config_file_name;
    // Until the panel or the live program has moved it, the old folder's file is the one.
    if (!place.working_folder && !is_file(file)) {
        const fs::path old_file = old_settings_folder(env) / config_file_name;
        if (is_file(old_file)) return old_file;
    }
    return file;
}

}  // namespace ks
