/*
 * Picks and loads the program's language file. languagefile prefers a file that lngfind finds in
 * the working directory. Otherwise it turns the locale from the environment into "deutsch.lng" or
 * "english.lng" and returns the first regular file of that name among languagefolders, which is
 * either the list given to setlanguagefolders or the default folders. languageload reads the
 * chosen file whole, within a size cap, and hands the text to lngapply.
 */
#include "gui/sprachwahl.h"

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "settings/lngfile.h"
#include "settings/optionen.h"

namespace ks {

namespace fs = std::filesystem;

namespace {

// An empty list means none was set, and languagefolders then builds its defaults.
std::vector<fs::path>& chosenfolders() {
    static std::vector<fs::path> folders;
    return folders;
}

// No translation comes near this; a bigger file is not read into memory at start-up.
constexpr std::uintmax_t lngmaxbytes = 4u << 20;

}  // namespace

// Only a case-sensitive "de" prefix selects German: "de_AT.UTF-8" gives "deutsch", while "en_US"
// or an empty locale gives "english".
std::string languageforlocale(const std::string& locale) {
    return locale.starts_with("de") ? "deutsch" : "english";
}

// The first variable that is set and non-empty wins, in the order LC_ALL, LC_MESSAGES, LANG, so an
// empty LC_ALL falls through to the next. The result is empty if none is set.
std::string messageslocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return v;
    }
    return {};
}

// A list that was set replaces every default. The order of the list is the search order. The two
// folders relative to the executable are added only once a QCoreApplication exists, because
// applicationDirPath needs it.
std::vector<fs::path> languagefolders() {
    if (!chosenfolders().empty()) return chosenfolders();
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

void setlanguagefolders(std::vector<fs::path> folders) {
    chosenfolders() = std::move(folders);
}

// For example, LANG=de_DE.UTF-8 with no own file looks for deutsch.lng in each folder in turn. An
// error from is_regular_file counts as absent and the search goes on. An empty path means nothing
// was found.
fs::path languagefile(const fs::path& workdir) {
    if (fs::path own = lngfind(workdir); !own.empty()) return own;
    const std::string name = languageforlocale(messageslocale()) + ".lng";
    for (const fs::path& folder : languagefolders()) {
        std::error_code ec;
        if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
    return {};
}

// Returns false without setting *error when no file is found, so a caller can tell a missing file
// (error untouched) from a failed read. error may be null.
bool languageload(tsettings& s, const fs::path& workdir, std::string* error) {
    const fs::path file = languagefile(workdir);
    if (file.empty()) return false;
    auto failed = [&](const std::string& why) {
        if (error != nullptr) *error = "cannot read " + file.string() + ": " + why;
        return false;
    };
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) return failed(ec.message());
    // This check comes before the allocation, so the buffer below never exceeds lngmaxbytes.
    if (size > lngmaxbytes) return failed("too large for a language file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed("cannot open");
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    if (in.bad()) return failed("read error");
    // Keeps only the bytes actually read, so a file that shrank after file_size gives shorter
    // text. Reaching end of file early sets failbit, not badbit, and is not treated as an error.
    text.resize(static_cast<size_t>(in.gcount()));
    lngapply(s, text);
    return true;
}

}  // namespace ks
