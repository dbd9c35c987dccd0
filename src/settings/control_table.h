// The controls a listener sets, one row each: the readable key the tools take, the unit, the
// range, the conversion from a control's position to its value and back, and the text shown
// in tooltips, on the LCD and by --list. The stages' settings, the dialog's tooltips, the
// panel's volume, the tools' keys and the engine's gains all read their numbers from here, so
// that each position-to-unit formula is written once. A new control is one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ks {

class SettingsModel;

// How a row's value maps onto its control's position.
enum class ControlUnit : unsigned char {
    on_off,          // check box: on/off
    hertz,           // track bar whose position is in hertz
    order,           // IIR order: twice the number of sections
    relative_width,  // bandwidth relative to the centre frequency: position / 100
    fir_width,       // FIR half-width: relative (position / 100) or 10 Hz steps by its box
    taps,            // FIR length: 2^position + 1
    decibels,        // track bar whose position is in dB
    dbfs,            // noise gate threshold: position - 40 dB relative to full scale
    items,           // radio group: item by English name or index
    gate,            // noise gate: off, on (own threshold) or auto (above the noise floor)
    shift,           // the frequency shift in hertz, steps of 0.1
    volume,          // the output volume: 6 dB a step, 0 dB at position 1
    extended,        // a setting beyond config.dat's layout: control is its ExtendedId
};

struct ControlRow {
    const char* key;
    int control;  // the dialog's control, -1 for the frequency shift, or the ExtendedId
    int second;   // the box that the value also sets (FIR width mode, gate mode), or -1
    ControlUnit unit;
    const char* items;  // English item names for ControlUnit::items, '|' between them
    const char* what;   // one line of English
};

// Every row, in the chain's order, the output volume last.
const std::vector<ControlRow>& control_table();
// The row of that key, or nullptr.
const ControlRow* find_control(std::string_view key);

// Position to value, each formula once.
int iir_order(int position);          // an order per second-order section: 2, 4, ..10
int fir_tap_count(int position);      // 2^position + 1
double relative_width(int position);  // a fraction of the centre frequency
double fir_half_width_hz(int centre_hz, int position, bool absolute);
double gate_level_dbfs(int position);   // the noise gate's threshold
double output_gain(int position);       // the output volume as a factor
double output_gain_db(int position);    // the same in dB
int output_volume_position(double db);  // the nearest position to a volume in dB
// And back, from a value to a position (not yet rounded or limited).
double iir_order_position(double order);
double relative_width_position(double fraction);
double fir_absolute_width_position(double half_width_hz);
double gate_level_position(double dbfs);
double click_gain(int position);       // the key click's loudness as a factor, 0: silent
int mixer_view_percent(int position);  // a mixer view's volume bar
double shift_in_tenths(double hz);     // the frequency shift moves in steps of 0.1 Hz

// The English item names of a row of ControlUnit::items.
// The words of an items list such as "off|auto|50hz", in order; one empty word for none.
std::vector<std::string> split_items(const char* items);
std::vector<std::string> control_items(const ControlRow& row);
// A value in a row's units from the positions of its control and second control.
std::string control_value_text(const ControlRow& row, int position, int second);
// The values a row takes with their unit, and its default, as text.
std::string control_range_text(const ControlRow& row);
std::string control_default_text(const ControlRow& row);
// A volume in dB as the tooltips write it: "0 dB", "-24 dB", "+1.5 dB".
std::string decibel_text(double db, int decimals);
// A track bar's value as its tooltip shows it; the orders take their word from the dialog's
// captions, so that they speak its language.
std::string trackbar_text(const SettingsModel& s, int id);

}  // namespace ks
