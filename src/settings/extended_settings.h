// Settings that "config.dat" has no room for: the stages added after its layout was fixed.
// Each is one row of one table, under the key that klangsieb-file --set takes; the settings
// file beside "config.dat" keeps them. Each memory keeps its own copy of a filter setting (see
// Presets); a program setting has one value, that of the last exit, which no memory changes.
// A new stage adds its settings as rows of that table and as names in ExtendedId.
//
// Threading: values are atomics, so the audio thread may read them without a lock; setting
// them, and the change callback, belong to the main thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace ks {

// The rows of the table, in its order.
enum ExtendedId : int {
    spectral_on,
    spectral_reduction_db,
    mains_hum_mode,  // off, automatic, 50 Hz, 60 Hz
    mains_hum_top_hz,
    auto_notch_on,
    auto_notch_steady_ms,
    auto_notch_width_hz,
    audio_low_delay,  // blocks of low_delay_block samples instead of block_size
    extended_count
};

enum class ExtendedKind : unsigned char {
    on_off,  // 0 or 1, written "on" or "off"
    number,  // a whole number within [min, max], in the row's unit
    choice,  // an item index, written by the item's English name
};

// Who keeps a row's value.
enum class KeptIn : unsigned char {
    memories,  // each memory its own: stored and recalled with the filter settings
    program,   // one value for all memories: kept with the settings at the last exit only
};

struct ExtendedDef {
    const char* key;  // as --set and the settings file take it
    ExtendedKind kind;
    int min;
    int max;
    int def;
    const char* unit;     // "dB", "Hz", "ms" or "" (number only)
    const char* items;    // choice only: English item names, '|' between them
    const char* after;    // the --set key after which --list shows it, so it stays with its stage
    const char* what;     // one line of English
    const char* caption;  // in the options dialog, before a language file (German, as the dialog)
    KeptIn kept_in;
};

const ExtendedDef& extended_info(int id);
// Language files give the captions as captions of the numbers from this one on, by row.
constexpr int extended_caption_base = 2000;
// The row of that key, or -1.
int find_extended(std::string_view key);
// Whether each memory keeps its own value of the row.
bool in_memories(int id);

// A value as the settings file and --set write it.
std::string format_extended(int id, int value);
// Reads a value in the form format_extended writes (on/off also as 1/0, yes/no, true/false; a
// number with or without its unit; a choice by name or index). A number beyond the range is
// limited to it and limited is set. Returns "" when taken, else what the key takes.
std::string parse_extended(int id, std::string_view text, int& value, bool& limited);
// The item a bare number names when "hz" is added to it ("50" for "50hz" among
// "off|50hz|60hz"), or "": such a number is meant as a frequency, not as an index.
std::string item_meant_by_number(const char* items, std::string_view value);
// The values a key takes, as text ("0..40 dB", "on|off").
std::string extended_range(int id);

// The current values of the extended settings. A member of the settings model.
class ExtendedSettings {
  public:
    ExtendedSettings();
    ExtendedSettings(const ExtendedSettings&) = delete;
    ExtendedSettings& operator=(const ExtendedSettings&) = delete;

    int value(int id) const noexcept { return values_[static_cast<size_t>(id)].load(); }
    bool on(int id) const noexcept { return value(id) != 0; }
    // Limits the value to the row's range; when it changed, tells the observer and runs the
    // change callback (the settings model's filter rebuild).
    void set(int id, int v);

    // The caption the options dialog shows. Main thread.
    const std::string& caption(int id) const { return captions_[static_cast<size_t>(id)]; }
    void set_caption(int id, std::string text);

    // Main thread. id is the row whose value (or caption) changed.
    using ChangedFn = std::function<void(int id)>;
    void set_changed(ChangedFn fn) { changed_ = std::move(fn); }
    void set_observer(ChangedFn fn) { observer_ = std::move(fn); }

  private:
    std::array<std::atomic<int>, extended_count> values_;
    std::array<std::string, extended_count> captions_;
    ChangedFn changed_;
    ChangedFn observer_;
};

}  // namespace ks
