/*
 * Picks and loads the start-up language file. The working folder's own file, as found by
 * find_language_file, wins. Otherwise it uses "<language>.lng" from the first search folder that
 * holds it, with the language taken from the first non-empty of LC_ALL, LC_MESSAGES and LANG. The
 * search folders are the override list when one is set, else folders relative to the running
 * program plus an optional build-time folder.
 */
#include "gui/language_choice.h"

#include <QCoreApplication>
#include <cstdlib>
#include <system_error>

#include "settings/language_file.h"
#include "settings/settings_model.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// Kept in a function-local static so it is built on first use; an empty list means the default
// folders are searched.
std::vector<fs::path>& chosen_folders() {
    static std::vector<fs::path> folders;
    return folders;
}

// No translation comes near this; a bigger file is not read into memory at start-up.
constexpr std::uintmax_t language_file_max_bytes = 4u << 20;

}  // namespace

// A case-sensitive prefix test: "de_AT.UTF-8" gives "deutsch", while "C", "" and "DE" give
// "english".
std::string language_for_locale(const std::string& locale) {
    return locale.starts_with("de") ? "deutsch" : "english";
}

std::string messages_locale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

std::vector<fs::path> language_folders() {
    if (!chosen_folders().empty()) return chosen_folders();
    std::vector<fs::path> folders;
    if (QCoreApplication::instance() != nullptr) {
        const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
        folders.push_back(bin / "lang");
        folders.push_back(bin / ".." / "share" / "klangsieb" / "lang");
    }
#ifdef KLANGSIEB_LANGUAGE_FOLDER
    folders.emplace_back(KLANGSIEB_LANGUAGE_FOLDER);
#endif
    return folders;
}

void set_language_folders(std::vector<fs::path> folders) {
    chosen_folders() = std::move(folders);
}

fs::path language_file(const fs::path& workdir) {
    if (fs::path own = find_language_file(workdir); !own.empty()) return own;
    const std::string name = language_for_locale(messages_locale()) + ".lng";
    for (const fs::path& folder : language_folders()) {
        std::error_code ec;
        // The error_code form makes an unreadable or missing folder simply return false instead of
        // throwing, so the search moves on to the next folder.
        if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
    return {};
}

bool language_load(SettingsModel& s, const fs::path& workdir, std::string* error) {
    const fs::path file = language_file(workdir);
    return !file.empty() && read_language_file(s, file, error);
}

}  // namespace ks
