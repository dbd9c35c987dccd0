// The settings file "klangsieb.conf" beside "config.dat": the extended settings (those the
// binary layout of "config.dat" has no room for) of the state at the last exit and of each
// memory, as readable text with the keys klangsieb-file --set takes:
//
//   # comment
//   nr.spectral = on          <- the state at the last exit (memory 0)
//   nr.spectral.db = 15
//   [memory 1]                <- memory 1; "[memory 0]" may name the state at exit too
//   nr.spectral = off
//
// A program setting (one no memory keeps, such as audio.low_delay) stands before the first
// section only.
//
// It is read leniently: a key this program does not know is reported and kept, to be written
// back; a value beyond its range is limited; a line it cannot read is reported and skipped; a
// program setting in a [memory N] section is reported and ignored.
// Main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_file.h"

namespace ks {

inline constexpr const char* settings_file_name = "klangsieb.conf";

// The settings file that belongs to a configuration file: "klangsieb.conf" in its folder.
std::filesystem::path settings_file_beside(const std::filesystem::path& config);

// The file's text from the memories' extended settings and the kept lines.
std::string encode_settings_file(const Presets& presets);

// Reads a file's text into the memories' extended settings; keys not given keep their values.
// Each line it cannot take adds a note "NAME:LINE: what" (name is the file's name for them).
void decode_settings_file(Presets& presets, std::string_view text, std::string_view name,
                          std::vector<std::string>& notes);

// Writes the file with the same safe replace as "config.dat". False and a reason on failure.
bool save_settings_file(const Presets& presets, const std::filesystem::path& file,
                        std::string* error = nullptr);

// Reads the file as decode_settings_file does. Missing: nothing changes. A file that is not a
// regular file, or cannot be read, is ignored as a whole; more than 1 MiB is read up to there.
ConfigStatus load_settings_file(Presets& presets, const std::filesystem::path& file,
                                std::vector<std::string>& notes);

}  // namespace ks
