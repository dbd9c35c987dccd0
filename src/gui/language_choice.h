// Which language file the options dialog reads at start: a "*.lng" in the working folder
// wins; otherwise the shipped file of the desktop's language (German for "de*", English for
// every other language, for "C" and for none).
//
// Threading: main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ks {

class SettingsModel;

// "deutsch" or "english" for a locale value such as "de_AT.UTF-8", "en_GB" or "C".
std::string language_for_locale(const std::string& locale);

// The locale that decides the messages' language: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty; an empty string when none is.
std::string messages_locale();

// The folders searched for the shipped "english.lng" and "deutsch.lng", in order: beside the
// program (the build tree), the installation's share/klangsieb/lang relative to the program,
// and the installation folder it was built for.
std::vector<std::filesystem::path> language_folders();
// Replaces the folders searched (tests, the screenshot tool); an empty list restores them.
void set_language_folders(std::vector<std::filesystem::path> folders);

// The language file to read: the working folder's "*.lng" (when its header is right), else
// the shipped file of the desktop's language; an empty path when there is neither.
std::filesystem::path language_file(const std::filesystem::path& workdir = ".");

// Reads the language file chosen for workdir into the settings. False with a reason in error
// when the file could not be read; false without one when there is no file.
bool language_load(SettingsModel& s, const std::filesystem::path& workdir = ".",
                   std::string* error = nullptr);

}  // namespace ks
