// Language files: translations of the options dialog's captions, item lists and title.
//
// A language file ("*.lng") is line-oriented text: a header line, then sections "captions"
// (lines "number=text"), "items" (a line "number=class" followed by one line per item) and
// "other_strings" (ignored). Components are addressed by their creation-order number; 1000 is
// the dialog's title. Files may be Windows-1252 (older translations) or UTF-8; the template
// "first.~lng~" is written in UTF-8 with CR LF line ends. Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "settings/settings_model.h"

namespace ks {

class SettingsModel;

inline constexpr std::string_view language_header = "Sonavik-Klangsieb language file";
inline constexpr const char* language_template_name = "first.~lng~";

// The language file to use in dir: the first "*.lng" by name, if its first line starts with
// the header (a UTF-8 byte-order mark before it is skipped); else an empty path. A first file
// with a wrong header means no language file, whatever the others hold.
std::filesystem::path find_language_file(const std::filesystem::path& dir = ".");

// Applies the text of a language file to the settings. Valid UTF-8 is read as UTF-8,
// anything else as Windows-1252.
void apply_language_file(SettingsModel& s, std::string_view file);

// Reads and applies the language file at path. False with a reason in error when it could
// not be read (too large for a language file, say).
bool read_language_file(SettingsModel& s, const std::filesystem::path& file,
                        std::string* error = nullptr);

// Finds and applies the language file of dir. True when one was applied; false with no
// file, or with a reason in error when the file found could not be read.
bool load_language_file(SettingsModel& s, const std::filesystem::path& dir = ".",
                        std::string* error = nullptr);

// The template: every translatable text of the dialog as it reads now.
std::string language_template(const SettingsModel& s);

// The kinds whose captions the template lists (with a caption-class Tag).
bool has_caption(ComponentKind k);

// Writes the template as "first.~lng~" in dir, replacing any older one whole.
bool save_language_template(const SettingsModel& s, const std::filesystem::path& dir = ".",
                            std::string* error = nullptr);

}  // namespace ks
