// The readable settings of klangsieb-file: one key per control a user sets, grouped by stage
// in the order the chain runs them, with values in the units a user thinks in. Each key stands
// for a control of the options dialog (its legacy name, which --set still takes as it always
// did) or for the frequency shift.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks {

class ProgramCore;

// How a key's value maps onto its control's position.
enum class KeyUnit : unsigned char {
    on_off,          // check box: on/off
    hertz,           // track bar whose position is in hertz
    order,           // IIR order: twice the number of sections
    relative_width,  // bandwidth relative to the centre frequency: position / 100
    fir_width,  // FIR half-width: relative (position / 100) or in hertz (10 x position) by its box
    taps,       // FIR length: 2^position + 1
    decibels,   // track bar whose position is in dB
    dbfs,       // noise gate threshold: position - 40 dB relative to full scale
    items,      // radio group: item by English name or index
    gate,       // noise gate: off, on (own threshold) or auto (above the noise floor)
    shift,      // the frequency shift in hertz, steps of 0.1
    extended,   // a setting beyond config.dat's layout: control is its ExtendedId
};

struct SettingKey {
    const char* key;
    int control;  // the legacy control, -1 for the frequency shift, or the ExtendedId
    int second;   // the box that the value also sets (FIR width mode, gate mode), or -1
    KeyUnit unit;
    const char* items;  // English item names for KeyUnit::items, '|' between them
    const char* what;   // one line of English
};

// Every key, in the chain's order.
const std::vector<SettingKey>& key_table();
// The key of that name, or nullptr.
const SettingKey* find_key(std::string_view name);

// The name of a key or control nearest to a mistyped one, or "" when none is near.
std::string nearest_name(std::string_view name);

// Sets a key from the text of its value. A value beyond the range is limited to it, as the
// dialog would, with a line in notes. Returns a one-line reason when the value has the wrong
// form, or "" when it was taken.
std::string set_key(ProgramCore& k, const SettingKey& key, std::string_view value,
                    std::vector<std::string>& notes);

// The value of a key as it stands, in the form set_key takes.
std::string key_value(ProgramCore& k, const SettingKey& key);
// The range of a key's values with their unit, and its default, as text.
std::string key_range(const SettingKey& key);
std::string key_default(const SettingKey& key);
// The legacy names the key sets.
std::string key_legacy(const SettingKey& key);

}  // namespace ks
