/*
 * Builds one table of rows, each with a key, control id, optional second control, unit, item list
 * and description, from the dialog's rows with the extended settings' rows inserted among them,
 * and turns track bar positions into values and text. control_value_text, control_default_text and
 * control_range_text choose their format by the row's unit, taking defaults and limits from
 * component_info or the extended settings' helpers. The conversion functions come in pairs:
 * position to value, and value back to an unrounded position. trackbar_text reads live positions
 * from a SettingsModel and formats them by component id.
 */
#include "settings/control_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "settings/settings_model.h"

namespace ks {

namespace {

using u = ControlUnit;

// The dialog's controls. The keys follow the chain (peak, iir, fir, tone, hum, noise, shift)
// and the parts of a stage, so that the code's own names can take the same words.
const std::vector<ControlRow> dialog_rows = {
    {"peak", click_remover_on, -1, u::on_off, nullptr,
     "click remover: replaces samples that stand out from their prediction"},
    {"peak.threshold", click_threshold, -1, u::decibels, nullptr,
     "how far a sample's prediction error must exceed its average power to count as a click"},
    {"iir.highpass", iir_highpass_on, -1, u::on_off, nullptr, "IIR high-pass on"},
    {"iir.highpass.hz", iir_highpass_hz, -1, u::hertz, nullptr, "IIR high-pass cut-off frequency"},
    {"iir.highpass.order", iir_highpass_order, -1, u::order, nullptr,
     "IIR high-pass order: higher is steeper"},
    {"iir.lowpass", iir_lowpass_on, -1, u::on_off, nullptr, "IIR low-pass on"},
    {"iir.lowpass.hz", iir_lowpass_hz, -1, u::hertz, nullptr, "IIR low-pass cut-off frequency"},
    {"iir.lowpass.order", iir_lowpass_order, -1, u::order, nullptr,
     "IIR low-pass order: higher is steeper"},
    {"iir.response", iir_response, -1, u::items, "butterworth|chebyshev",
     "IIR high- and low-pass response: flat, or steeper with 3 dB ripple"},
    {"iir.band1", iir_band1_on, -1, u::on_off, nullptr, "IIR band filter 1 on"},
    {"iir.band1.hz", iir_band1_hz, -1, u::hertz, nullptr, "IIR band filter 1 centre frequency"},
    {"iir.band1.width", iir_band1_width, -1, u::relative_width, nullptr,
     "IIR band filter 1 bandwidth, a fraction of the centre frequency"},
    {"iir.band1.lock", iir_band1_lock_on, -1, u::on_off, nullptr,
     "IIR band filter 1 locks onto a tone within about 20 % of its centre and follows it"},
    {"iir.band1.stop", iir_band1_stop_on, -1, u::on_off, nullptr,
     "IIR band filter 1 removes its band instead of keeping it"},
    {"iir.band2", iir_band2_on, -1, u::on_off, nullptr, "IIR band filter 2 on"},
    {"iir.band2.hz", iir_band2_hz, -1, u::hertz, nullptr, "IIR band filter 2 centre frequency"},
    {"iir.band2.width", iir_band2_width, -1, u::relative_width, nullptr,
     "IIR band filter 2 bandwidth, a fraction of the centre frequency"},
    {"iir.band2.lock", iir_band2_lock_on, -1, u::on_off, nullptr,
     "IIR band filter 2 locks onto a tone within about 20 % of its centre and follows it"},
    {"iir.band2.stop", iir_band2_stop_on, -1, u::on_off, nullptr,
     "IIR band filter 2 removes its band instead of keeping it"},
    {"fir.highpass", fir_highpass_on, -1, u::on_off, nullptr, "FIR high-pass on"},
    {"fir.highpass.hz", fir_highpass_hz, -1, u::hertz, nullptr, "FIR high-pass cut-off frequency"},
    {"fir.lowpass", fir_lowpass_on, -1, u::on_off, nullptr, "FIR low-pass on"},
    {"fir.lowpass.hz", fir_lowpass_hz, -1, u::hertz, nullptr, "FIR low-pass cut-off frequency"},
    {"fir.band1", fir_band1_on, -1, u::on_off, nullptr, "FIR band filter 1 on"},
    {"fir.band1.hz", fir_band1_hz, -1, u::hertz, nullptr, "FIR band filter 1 centre frequency"},
    {"fir.band1.width", fir_band1_width, fir_band1_absolute_width_on, u::fir_width, nullptr,
     "FIR band filter 1 half-width: a fraction of the centre, or absolute in hertz"},
    {"fir.band1.stop", fir_band1_stop_on, -1, u::on_off, nullptr,
     "FIR band filter 1 removes its band instead of keeping it"},
    {"fir.band2", fir_band2_on, -1, u::on_off, nullptr, "FIR band filter 2 on"},
    {"fir.band2.hz", fir_band2_hz, -1, u::hertz, nullptr, "FIR band filter 2 centre frequency"},
    {"fir.band2.width", fir_band2_width, fir_band2_absolute_width_on, u::fir_width, nullptr,
     "FIR band filter 2 half-width: a fraction of the centre, or absolute in hertz"},
    {"fir.band2.stop", fir_band2_stop_on, -1, u::on_off, nullptr,
     "FIR band filter 2 removes its band instead of keeping it"},
    {"fir.taps", fir_taps, -1, u::taps, nullptr,
     "FIR filter length: more taps, steeper sides and more delay"},
    {"tone", tone_on, -1, u::on_off, nullptr,
     "tone filter: removes steady tones such as whistles and carriers"},
    {"hum", hum_mode, -1, u::items, "off|50hz|60hz|fixed|free",
     "hum filter: at 50 Hz, 60 Hz, fixed at hum.hz, or free-running from hum.hz"},
    {"hum.hz", hum_hz, -1, u::hertz, nullptr,
     "hum frequency of 'fixed', and where 'free' starts searching"},
    {"noise.gate", noise_gate_on, noise_gate_auto_on, u::gate, nullptr,
     "dynamic gain: quietens what stays below noise.gate.level, or auto: near the noise floor"},
    {"noise.gate.level", noise_gate_level, -1, u::dbfs, nullptr, "threshold of noise.gate=on"},
    {"noise.adaptive", noise_adaptive_on, -1, u::on_off, nullptr,
     "dynamic filtering: each sample replaced by a 32-tap adaptive prediction"},
    {"shift", shift_on, -1, u::on_off, nullptr, "frequency shifter on"},
    {"shift.hz", -1, -1, u::shift, nullptr, "frequency shift, upwards when positive"},
    {"shift.invert", shift_invert_on, -1, u::on_off, nullptr,
     "mirrors the spectrum: the shift becomes shift.hz - 5512.5 Hz"},
    {"volume", output_attenuation, -1, u::volume, nullptr,
     "output volume in dB; klangsieb-live plays at 0 without a configuration, klangsieb-file "
     "changes nothing unless it is given"},
};

// The dialog's rows with the extended settings' rows, each after the key its row names.
std::vector<ControlRow> with_extended_rows() {
    // Each extended row goes directly after the row whose key matches its after text, or at the
    // end when no key matches. Two rows naming the same key end up in reverse order, since the
    // second is inserted before the first: rows A, B with e1 and e2 both after A give A, e2, e1,
    // B.
    std::vector<ControlRow> rows = dialog_rows;
    for (int id = 0; id < extended_count; ++id) {
        const ExtendedDef& d = extended_info(id);
        // Matches by content; a row inserted earlier in this loop can itself be named by a later
        // extended setting.
        auto at = std::find_if(rows.begin(), rows.end(), [&](const ControlRow& r) {
            return std::string_view(r.key) == d.after;
        });
        // Extended rows have no second control (-1), and their control field holds the extended
        // id, not a component id.
        rows.insert(at == rows.end() ? at : at + 1,
                    ControlRow{d.key, id, -1, u::extended, d.items, d.what});
    }
    return rows;
}

// Built once during static initialisation; dialog_rows is defined above in this file, so it is
// ready first.
const std::vector<ControlRow> table = with_extended_rows();

// Two decimals, as the relative widths show them: position 5 gives 0.05, shown as "0.05".
std::string fixed2(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Rounded to whole decibels: position 3 gives a gain of 0.25, -12.04 dB, shown as "-12".
std::string volume_text(int position) {
    return std::to_string(std::lround(output_gain_db(position)));
}

}  // namespace

const std::vector<ControlRow>& control_table() {
    return table;
}

// Linear search for an exact key; nullptr when no row has that key.
const ControlRow* find_control(std::string_view key) {
    for (const ControlRow& r : table)
        if (key == r.key) return &r;
    return nullptr;
}

// Positions count pairs of poles: position 3 is order 6.
int iir_order(int position) {
    return 2 * position;
}

// Position p gives 2^p + 1 taps: position 8 gives 257.
int fir_tap_count(int position) {
    return (1 << position) + 1;
}

// Hundredths of the centre frequency: position 5 is 0.05.
double relative_width(int position) {
    return position / 100.0;
}

// Absolute widths step by 10 Hz (position 25 is 250 Hz); relative ones take hundredths of the
// centre (1000 Hz and position 5 give 50 Hz).
double fir_half_width_hz(int centre_hz, int position, bool absolute) {
    return absolute ? 10.0 * position : (centre_hz * position) / 100.0;
}

double gate_level_dbfs(int position) {
    // The track bar runs 0..40: -40 dB at the left end, full scale at the right.
    return static_cast<double>(position - 40);
}

// Position 2 gives 0.5, position 0 gives 2.0, so a larger position is quieter.
double output_gain(int position) {
    // Each step halves the amplitude; position 1 plays the chain's output as it is.
    return std::exp2(1.0 - position);
}

// About -6.02 dB per step: position 3 gives -12.04 dB.
double output_gain_db(int position) {
    return 20.0 * std::log10(output_gain(position));
}

// The inverse of output_gain_db, rounded to the nearest step: -12 dB gives 1 + 1.993 = 2.993, so
// position 3. The clamp keeps huge or infinite input within int range before the cast.
int output_volume_position(double db) {
    const double step_db = 20.0 * std::log10(2.0);
    return static_cast<int>(std::clamp(std::nearbyint(1.0 - db / step_db), -1e6, 1e6));
}

// Like the other inverses below, this returns an unrounded position; an odd order gives a half
// position, such as 5 giving 2.5.
double iir_order_position(double order) {
    return order / 2;
}

// A fraction of 0.05 gives position 5.
double relative_width_position(double fraction) {
    return fraction * 100.0;
}

// A half-width of 250 Hz gives position 25.
double fir_absolute_width_position(double half_width_hz) {
    return half_width_hz / 10.0;
}

// -40 dBFS gives position 0, 0 dBFS gives 40.
double gate_level_position(double dbfs) {
    return dbfs + 40;
}

// Position 10 and above mutes clicks entirely; below, the gain is e^(-p/2), so position 2 gives
// about 0.368.
double click_gain(int position) {
    return position >= 10 ? 0.0 : std::exp(-position / 2.0);
}

// Position 0 shows 100 %, position 10 shows 0 %.
int mixer_view_percent(int position) {
    // Tenths of the mixer control's range, loudest at the top.
    return 10 * (10 - position);
}

// For example, 0.25 Hz is 2.5 tenths, which rounds to 2, giving 0.2 Hz.
double shift_in_tenths(double hz) {
    // nearbyint rounds halves to even in the default rounding mode; the tenths stay exact.
    return std::nearbyint(hz * 10.0) / 10.0;
}

std::vector<std::string> control_items(const ControlRow& row) {
    return split_items(row.items);
}

// A null or empty list gives one empty name, and a trailing bar gives a trailing empty name, so
// the result is never empty: "a|b" gives {"a", "b"}.
std::vector<std::string> split_items(const char* items) {
    std::vector<std::string> names;
    std::string_view s = items != nullptr ? items : "";
    for (size_t bar; (bar = s.find('|')) != std::string_view::npos; s.remove_prefix(bar + 1))
        names.emplace_back(s.substr(0, bar));
    names.emplace_back(s);
    return names;
}

// The second argument is the state of the row's second control (absolute width or automatic gate);
// it is ignored by units that have none. The shift row falls through to the empty string.
std::string control_value_text(const ControlRow& row, int pos, int second) {
    switch (row.unit) {
        case u::on_off:
            return pos != 0 ? "on" : "off";
        case u::hertz:
        case u::decibels:
            return std::to_string(pos);
        case u::order:
            return std::to_string(iir_order(pos));
        case u::relative_width:
            return fixed2(relative_width(pos));
        case u::fir_width:
            return second != 0
                       ? std::to_string(static_cast<int>(fir_half_width_hz(0, pos, true))) + "hz"
                       : fixed2(relative_width(pos));
        case u::taps:
            // Positions outside 0..29 are shown as the raw number, not as a tap count.
            return pos >= 0 && pos < 30 ? std::to_string(fir_tap_count(pos)) : std::to_string(pos);
        case u::dbfs:
            return std::to_string(static_cast<int>(gate_level_dbfs(pos)));
        case u::items: {
            const std::vector<std::string> names = control_items(row);
            // An index outside the item list is shown as its number.
            return pos >= 0 && pos < static_cast<int>(names.size())
                       ? names[static_cast<size_t>(pos)]
                       : std::to_string(pos);
        }
        case u::gate:
            return pos == 0 ? "off" : second != 0 ? "auto" : "on";
        case u::volume:
            return volume_text(pos);
        case u::shift:
            break;
        case u::extended:
            return format_extended(row.control, pos);
    }
    return "";
}

// The shift row has no component, so its default is fixed text; other rows take the component's
// default, and the second control's default when the row has one.
std::string control_default_text(const ControlRow& row) {
    if (row.unit == u::shift) return "0.0";
    if (row.unit == u::extended)
        return format_extended(row.control, extended_info(row.control).def);
    return control_value_text(row, component_info(row.control).def,
                              row.second >= 0 ? component_info(row.second).def : 0);
}

// The shift row has no control (-1), so its limits are taken as 0..0 and its text is fixed below.
std::string control_range_text(const ControlRow& row) {
    if (row.unit == u::extended) return extended_range(row.control);
    const int lo = row.control >= 0 ? component_info(row.control).min : 0;
    const int hi = row.control >= 0 ? component_info(row.control).max : 0;
    const std::string span = std::to_string(lo) + ".." + std::to_string(hi);
    switch (row.unit) {
        case u::on_off:
            return "on|off";
        case u::gate:
            return "off|on|auto";
        case u::hertz:
            return span + " Hz";
        case u::decibels:
            return span + " dB";
        case u::dbfs:
            return std::to_string(static_cast<int>(gate_level_dbfs(lo))) + ".." +
                   std::to_string(static_cast<int>(gate_level_dbfs(hi))) + " dBFS";
        case u::order:
            return std::to_string(iir_order(lo)) + ".." + std::to_string(iir_order(hi)) + ", even";
        case u::relative_width:
            return fixed2(relative_width(lo)) + ".." + fixed2(relative_width(hi));
        case u::fir_width:
            return fixed2(relative_width(lo)) + ".." + fixed2(relative_width(hi)) +
                   " or 10hz..1000hz";
        case u::taps: {
            std::string r;
            // Every allowed length is listed, joined by bars, since the counts are not evenly
            // spaced.
            for (int p = lo; p <= hi; ++p)
                r += (r.empty() ? "" : "|") + std::to_string(fir_tap_count(p));
            return r;
        }
        case u::items: {
            std::string r = row.items;
            // control_items always returns at least one name, so the upper index is never below 0:
            // "off|50hz|60hz|fixed|free" gives "... or 0..4".
            return r + " or 0.." + std::to_string(control_items(row).size() - 1);
        }
        case u::volume:
            // The loudest position is the smallest.
            return volume_text(hi) + ".." + volume_text(lo) + " dB, steps of 6";
        case u::shift:
            return "-4000..4000 Hz, steps of 0.1";
        case u::extended:
            break;
    }
    return "";
}

// The sign is added only when the rounded magnitude is not zero: -0.3 with 0 decimals gives "0
// dB", -6.02 gives "-6 dB", 22 gives "+22 dB".
std::string decibel_text(double db, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(db));
    if (std::strtod(buf, nullptr) == 0.0) return "0 dB";
    return std::string(db < 0 ? "-" : "+") + buf + " dB";
}

// Text beside a track bar for its present position; the mixer view test comes before the switch,
// so those bars show percentages whatever their id.
std::string trackbar_text(const SettingsModel& s, int id) {
    const int p = s.pos(id);
    const std::string hz = std::to_string(p) + " Hz";
    auto order = [&](int label, int order) {
        return s.caption(label) + " " + std::to_string(order);
    };
    // IIR band: a bandwidth of r times the centre frequency.
    auto iir_width = [&](int centre) {
        // A width at position 5 with a 700 Hz centre shows "0.05 (35 Hz)".
        return fixed2(relative_width(p)) + " (" +
               std::to_string(std::lround(relative_width(p) * s.pos(centre))) + " Hz)";
    };
    // FIR band: the band's edges, from a relative or an absolute half-width.
    auto fir_width = [&](int centre, int absolute) {
        // With a 1000 Hz centre and position 5, relative mode shows "0.05 (950–1050 Hz)" and
        // absolute mode shows "±50 Hz (950–1050 Hz)"; the half-width is truncated to whole hertz.
        const int c = s.pos(centre);
        const int half = static_cast<int>(fir_half_width_hz(c, p, s.checked(absolute)));
        const std::string band =
            std::to_string(c - half) + "\u2013" + std::to_string(c + half) + " Hz";
        if (s.checked(absolute)) return "\u00b1" + std::to_string(half) + " Hz (" + band + ")";
        return fixed2(relative_width(p)) + " (" + band + ")";
    };
    // A mixer view's volume bar (its Tag names the view).
    if ((s.tag(id) & tag_mixerview) != 0) return std::to_string(mixer_view_percent(p)) + " %";
    switch (id) {
        case iir_highpass_hz:
        case iir_lowpass_hz:
        case iir_band1_hz:
        case iir_band2_hz:
        case fir_band2_hz:
        case fir_band1_hz:
        case fir_highpass_hz:
        case fir_lowpass_hz:
        case hum_hz:
            return hz;
        case iir_band1_width:
            return iir_width(iir_band1_hz);
        case iir_band2_width:
            return iir_width(iir_band2_hz);
        case fir_band1_width:
            return fir_width(fir_band1_hz, fir_band1_absolute_width_on);
        case fir_band2_width:
            return fir_width(fir_band2_hz, fir_band2_absolute_width_on);
        case iir_highpass_order:
            return order(iir_highpass_order_title, iir_order(p));
        case iir_lowpass_order:
            return order(iir_lowpass_order_title, iir_order(p));
        case fir_taps:
            // The dialog has always called the length 2^p the order.
            return order(fir_taps_title, fir_tap_count(p) - 1);
        case noise_gate_level:
        case squelch_level:
            return decibel_text(gate_level_dbfs(p), 0);
        case click_threshold:
        case tone_depth:
            return decibel_text(p, 0);  // how far a click stands out
        case output_attenuation:
            return decibel_text(output_gain_db(p), 0);
        case click_volume:
            // A click gain of zero has no logarithm, so positions of 10 and above show minus
            // infinity; position 2 gives 20·log10(e^-1), shown as "-8.7 dB".
            if (click_gain(p) == 0.0) return "-\u221e dB";
            return decibel_text(20.0 * std::log10(click_gain(p)), 1);
        default:
            return std::to_string(p);
    }
}

}  // namespace ks
