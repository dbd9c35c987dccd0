// Presets and "config.dat": the seven memories of the filter settings (slot 0 is the state at
// the last exit, 1..6 the memory buttons), the configuration controls and the view state.
//
// Which controls are stored, and where, follows from walking the options dialog's components
// in creation order and picking them by Tag class and exact kind, so the component table is
// part of the file format. Everything here runs on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/extended_settings.h"
#include "settings/view_state.h"

namespace ks {

class SettingsModel;

// Record layout (184 bytes, little-endian): name length (0..16), 16 name bytes in
// Windows-1252, 3 reserved, 31 track bar positions (int32), 32 bytes of check box states and
// radio group item indexes (low byte), the shift frequency (IEEE-754 double).
constexpr int preset_slots = 7;
constexpr size_t preset_record_size = 184;
constexpr size_t preset_table_size = preset_slots * preset_record_size;  // 1288
constexpr size_t preset_name_max = 16;                                   // characters = bytes
constexpr int preset_track_bars = 31;
constexpr int preset_bytes = 32;

// A line of the settings file that this program does not know (a newer version's key), kept to
// be written back: the section it stood in ("" before the first section) and "key = value".
struct KeptSetting {
    std::string section;
    std::string line;
};

// The preset table: the records exactly as "config.dat" holds them.
class Presets {
  public:
    Presets();
    Presets(const Presets&) = delete;
    Presets& operator=(const Presets&) = delete;

    // The name of a slot, in UTF-8.
    std::string name(int slot) const;
    // Cut to 16 characters; characters Windows-1252 lacks become '?'.
    void set_name(int slot, std::string_view utf8);
    int32_t trackbar(int slot, int k) const;
    void set_trackbar(int slot, int k, int32_t v);
    uint8_t byte(int slot, int k) const;
    void set_byte(int slot, int k, uint8_t v);
    double shift(int slot) const;
    void set_shift(int slot, double hz);

    // Each memory's extended settings, which the settings file keeps beside "config.dat". A
    // program setting (see in_memories) has its value in slot 0 only; the other slots' copies
    // are neither stored, recalled nor written.
    int extended(int slot, int id) const;
    void set_extended(int slot, int id, int v);

    // What the settings file held that this program does not know, in the order read.
    std::vector<KeptSetting> kept_settings;

    // Whether a first start's example memories have had their extended settings: they get
    // them once, before the settings file is read, so that the file's word on a memory stands.
    bool examples_given = false;

    std::span<const uint8_t, preset_table_size> bytes() const { return table_; }
    std::span<uint8_t, preset_table_size> bytes() { return table_; }

    // Where "config.dat" takes the view state from and hands it to; nullptr restores the
    // default (the values in ProgramCore::view). The object must outlive its use here.
    void set_view_io(ViewIo* io) { io_ = io != nullptr ? io : &default_io_; }
    ViewIo& view_io() { return *io_; }

  private:
    uint8_t* record(int slot) {
        return table_.data() + static_cast<size_t>(slot) * preset_record_size;
    }
    const uint8_t* record(int slot) const {
        return table_.data() + static_cast<size_t>(slot) * preset_record_size;
    }

    std::array<uint8_t, preset_table_size> table_{};
    std::array<std::array<int, extended_count>, preset_slots> extended_{};
    ViewIo default_io_;
    ViewIo* io_ = &default_io_;
};

// What "config.dat" and the memories keep: the settings model's stored controls, the memory
// table and the view state. Main thread.
struct ConfigParts {
    SettingsModel& settings;
    Presets& presets;
    ViewState& view;
    double shift_hz;  // the present frequency shift, which a memory keeps
};

// Captures the preset controls, the text of key_text (cut to 16 characters), the shift
// frequency and the extended settings into slot 0..6; the program settings into slot 0 only.
void store_preset(ConfigParts k, int slot);
// Sets the preset controls and the extended settings from slot 0..6 and returns the slot's
// shift frequency, which the caller hands to the shifter; nothing for a slot that is none.
// The program settings come from slot 0 only: a memory 1..6 leaves them as they are.
// The controls limit the values to their present ranges; the name is not applied.
std::optional<double> recall_preset(ConfigParts k, int slot);

// "config.dat": header (72 bytes), configuration block (92), preset table (1288).
constexpr size_t config_size = 1452;
constexpr int32_t config_version = 700;
inline constexpr std::string_view config_magic = "Sonavik-Klangsieber config file";
inline constexpr const char* config_file_name = "config.dat";

enum class ConfigStatus : uint8_t {
    ok,
    missing,
    unreadable,
    not_a_file,  // a folder, FIFO or device: never read, as a FIFO would block the reader
    too_short,
    wrong_magic,
    wrong_version
};
const char* describe(ConfigStatus s);

// The file's bytes from the present state: configuration controls, mixer selections, view
// state (through the view interface) and the preset table.
std::array<uint8_t, config_size> encode_config(ConfigParts k);

// Checks a file's bytes and, when they are a configuration of this version, replaces the
// preset table and applies by class: 0x20 the configuration controls and the view state,
// 0x40 the mixer selection controls, 0 nothing more. Anything else leaves all as it was.
ConfigStatus decode_config(ConfigParts k, int cls, std::span<const uint8_t> file);

// Writes "config.dat" through a temporary file in the same folder, flushed and renamed over
// the old one, so a failed write leaves the old file whole. False and a reason on failure.
bool save_config(ConfigParts k, const std::filesystem::path& file = config_file_name,
                 std::string* error = nullptr);

// Fills the preset table with seven copies of the present state (the memories' extended
// settings stay as they are: the settings file holds them), then reads the file and
// applies it by class as decode_config does. A missing, unreadable, short file, one that is not
// a regular file, or one of another kind or version, is ignored as a whole. Where the file does
// not exist yet (a first start), memories 1..6 then hold the examples below.
ConfigStatus load_config(ConfigParts k, int cls,
                         const std::filesystem::path& file = config_file_name);

// The example memories of a first start: each is the present state (slot 0) with the few
// controls and extended settings its everyday problem needs set, a name, and no shift. The
// extended settings are given once (see Presets::examples_given), so a settings file read
// after the first call keeps its [memory N] sections through later calls.
void fill_example_presets(ConfigParts k);

}  // namespace ks
