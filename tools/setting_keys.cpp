#include "setting_keys.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "controller/fir_settings.h"
#include "controller/program_core.h"
#include "controller/shift_settings.h"

namespace ks {

namespace {

using u = KeyUnit;

// The one table of keys. The names follow the chain (peak, iir, fir, tone, hum, noise, shift)
// and the parts of a stage, so that the code's own names can take the same words.
const std::vector<SettingKey> legacy_table = {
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
};

// The legacy keys with the extended settings' rows, each after the key its row names.
std::vector<SettingKey> with_extended_keys() {
    std::vector<SettingKey> keys = legacy_table;
    for (int id = 0; id < extended_count; ++id) {
        const ExtendedDef& d = extended_info(id);
        auto at = std::find_if(keys.begin(), keys.end(), [&](const SettingKey& k) {
            return std::string_view(k.key) == d.after;
        });
        keys.insert(at == keys.end() ? at : at + 1,
                    SettingKey{d.key, id, -1, u::extended, d.items, d.what});
    }
    return keys;
}

const std::vector<SettingKey> table = with_extended_keys();

std::string lower(std::string_view s) {
    std::string r;
    for (const char c : s)
        if (c != ' ') r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return r;
}

std::vector<std::string> item_names(const SettingKey& key) {
    std::vector<std::string> names;
    std::string_view s = key.items;
    for (size_t bar; (bar = s.find('|')) != std::string_view::npos; s.remove_prefix(bar + 1))
        names.emplace_back(s.substr(0, bar));
    names.emplace_back(s);
    return names;
}

// A number with an optional unit after it ("1000", "1000hz", "5%", "-30db"). Too large a
// number reads as infinity and too small a one as (nearly) zero, so that every size is
// limited the same way; "inf" and "nan" are no numbers here.
bool parse_number(std::string_view text, double& v, std::string& unit) {
    const std::string s = lower(text);
    if (s.empty()) return false;
    const char* begin = s.c_str();
    char* end = nullptr;
    errno = 0;
    v = std::strtod(begin, &end);
    if (end == begin || std::isnan(v) || (!std::isfinite(v) && errno != ERANGE)) return false;
    // Decimal only: strtod would also read "0x10" as sixteen.
    if (std::find_if(begin, static_cast<const char*>(end), [](char c) { return c == 'x'; }) != end)
        return false;
    unit = end;
    return true;
}

std::string fixed2(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

bool whole(double v) {
    return !std::isfinite(v) ||
           std::fabs(v - std::nearbyint(v)) < 1e-9 * std::max(1.0, std::fabs(v));
}

// A number as a position, limited to what an int holds: the control limits it further.
int position(double v) {
    return static_cast<int>(std::clamp(std::nearbyint(v), -1e6, 1e6));
}

// A value in a key's units from the positions of its control and second control.
std::string format(const SettingKey& key, int pos, int second) {
    switch (key.unit) {
        case u::on_off:
            return pos != 0 ? "on" : "off";
        case u::hertz:
        case u::decibels:
            return std::to_string(pos);
        case u::order:
            return std::to_string(2 * pos);
        case u::relative_width:
            return fixed2(pos / 100.0);
        case u::fir_width:
            return second != 0 ? std::to_string(10 * pos) + "hz" : fixed2(pos / 100.0);
        case u::taps:
            return pos >= 0 && pos < 30 ? std::to_string((1 << pos) + 1) : std::to_string(pos);
        case u::dbfs:
            return std::to_string(pos - 40);
        case u::items: {
            const std::vector<std::string> names = item_names(key);
            return pos >= 0 && pos < static_cast<int>(names.size())
                       ? names[static_cast<size_t>(pos)]
                       : std::to_string(pos);
        }
        case u::gate:
            return pos == 0 ? "off" : second != 0 ? "auto" : "on";
        case u::shift:
            break;
        case u::extended:
            return format_extended(key.control, pos);
    }
    return "";
}

std::string format_shift(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", hz);
    return buf;
}

// The note on a value beyond a key's range, once the key holds the limit.
void add_limit_note(ProgramCore& k, const SettingKey& key, std::string_view text,
                    std::vector<std::string>& notes) {
    notes.push_back("--set " + std::string(key.key) + "=" + std::string(text) +
                    " is outside the range " + key_range(key) + "; " + key.key + " set to " +
                    key_value(k, key));
}

// Sets a control to pos; a position beyond its range is limited, with a note.
void set_limited(ProgramCore& k, const SettingKey& key, int id, int pos, std::string_view text,
                 std::vector<std::string>& notes) {
    k.settings.set(id, pos);
    if (k.settings.value(id) != pos) add_limit_note(k, key, text, notes);
}

// Switches an "abs. Bandbreite" box as a click would (the width bars' ranges follow it), but
// keeps the other band's width, which the dialog's switch would reset.
void set_fir_width_mode(ProgramCore& k, const SettingKey& key, bool absolute) {
    const int box = key.second;
    const int bar = key.control;
    const bool range_right = (k.settings.maximum(bar) == 100) == k.settings.checked(box);
    if (k.settings.checked(box) == absolute && range_right) return;
    const int other = bar == fir_band1_width ? fir_band2_width : fir_band1_width;
    const int keep = k.settings.value(other);
    k.settings.set(box, absolute ? 1 : 0);
    update_fir_width_scales(k.settings);
    k.settings.set(other, keep);
}

}  // namespace

const std::vector<SettingKey>& key_table() {
    return table;
}

const SettingKey* find_key(std::string_view name) {
    for (const SettingKey& k : table)
        if (name == k.key) return &k;
    return nullptr;
}

std::string nearest_name(std::string_view name) {
    const std::string want = lower(name);
    // A key given without its stage ("lowpass.hz" for "iir.lowpass.hz").
    for (const SettingKey& k : table) {
        const std::string_view key = k.key;
        if (key.size() > want.size() && key.ends_with(want) &&
            key[key.size() - want.size() - 1] == '.')
            return k.key;
    }
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            size_t diag = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
                diag = up;
            }
        }
        return row[b.size()];
    };
    std::string best;
    size_t best_d = std::max<size_t>(1, std::min<size_t>(3, want.size() / 3)) + 1;
    auto consider = [&](const char* candidate) {
        const size_t d = distance(want, lower(candidate));
        if (d < best_d) best_d = d, best = candidate;
    };
    for (const SettingKey& k : table) consider(k.key);
    for (int id = 0; id < component_count; ++id) {
        const ComponentKind kind = component_info(id).kind;
        if (kind == ComponentKind::trackbar || kind == ComponentKind::checkbox ||
            kind == ComponentKind::radiogroup)
            consider(component_info(id).name);
    }
    return best;
}

std::string set_key(ProgramCore& k, const SettingKey& key, std::string_view value,
                    std::vector<std::string>& notes) {
    const std::string given(value);
    const std::string v = lower(value);
    const std::string set = "--set " + std::string(key.key);
    auto wrong = [&](const std::string& takes) {
        return set + " takes " + takes + ", not '" + given + "'";
    };
    double x = 0.0;
    std::string unit;
    switch (key.unit) {
        case u::on_off: {
            const bool on = v == "on" || v == "1" || v == "yes" || v == "true";
            if (!on && v != "off" && v != "0" && v != "no" && v != "false")
                return wrong("on or off");
            k.settings.set(key.control, on ? 1 : 0);
            return "";
        }
        case u::gate: {
            if (v == "off" || v == "0") {
                k.settings.set(key.control, 0);
            } else if (v == "on" || v == "1" || v == "auto") {
                k.settings.set(key.control, 1);
                k.settings.set(key.second, v == "auto" ? 1 : 0);
            } else {
                return wrong("off, on or auto");
            }
            return "";
        }
        case u::items: {
            const std::vector<std::string> names = item_names(key);
            for (size_t i = 0; i < names.size(); ++i) {
                if (v == names[i]) {
                    k.settings.set(key.control, static_cast<int>(i));
                    return "";
                }
            }
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x))
                return wrong(list + " or an index 0.." + std::to_string(names.size() - 1));
            // The control itself also takes -1, no item at all, which no key means.
            const int last = static_cast<int>(names.size()) - 1;
            set_limited(k, key, key.control, std::clamp(position(x), 0, last), given, notes);
            if (position(x) < 0 || position(x) > last) add_limit_note(k, key, given, notes);
            return "";
        }
        case u::hertz:
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "hz") || !whole(x))
                return wrong("whole hertz");
            set_limited(k, key, key.control, position(x), given, notes);
            return "";
        case u::decibels:
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "db") || !whole(x))
                return wrong("whole decibels");
            set_limited(k, key, key.control, position(x), given, notes);
            return "";
        case u::dbfs:
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "db" || unit == "dbfs") ||
                !whole(x))
                return wrong("whole decibels relative to full scale");
            set_limited(k, key, key.control, position(std::clamp(x, -1e6, 1e6) + 40), given, notes);
            return "";
        case u::order:
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x) ||
                (std::fabs(x) < 1e6 && position(x) % 2 != 0))
                return wrong("an even order, 2..10");
            set_limited(k, key, key.control, position(std::clamp(x, -1e6, 1e6) / 2), given, notes);
            return "";
        case u::taps: {
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x))
                return wrong("17, 33, 65, 129, 257 or 513 taps");
            int pos = x > 513 ? 10 : 0;  // beyond the range: limited, with a note
            for (int p = 0; p < 30; ++p)
                if (x == (1 << p) + 1) pos = p;
            if (pos == 0 && x > 17 && x < 513) return wrong("17, 33, 65, 129, 257 or 513 taps");
            set_limited(k, key, key.control, pos, given, notes);
            return "";
        }
        case u::relative_width:
        case u::fir_width: {
            const bool parsed = parse_number(v, x, unit);
            const bool hz = key.unit == u::fir_width && unit == "hz";
            if (!parsed || !(unit.empty() || unit == "%" || hz))
                return wrong(key.unit == u::fir_width
                                 ? "a fraction such as 0.05, 5% or hertz such as 300hz"
                                 : "a fraction such as 0.05 or 5%");
            const double pos = hz ? x / 10.0 : unit == "%" ? x : x * 100.0;
            if (!whole(pos))
                return wrong(hz ? "hertz in steps of 10" : "a fraction in steps of 0.01");
            if (key.unit == u::fir_width) set_fir_width_mode(k, key, hz);
            set_limited(k, key, key.control, position(pos), given, notes);
            return "";
        }
        case u::extended: {
            int pos = 0;
            bool limited = false;
            const std::string takes = parse_extended(key.control, value, pos, limited);
            if (!takes.empty()) return wrong(takes);
            k.settings.extended.set(key.control, pos);
            if (limited)
                notes.push_back(set + "=" + given + " is outside the range " + key_range(key) +
                                "; " + key.key + " set to " + key_value(k, key));
            return "";
        }
        case u::shift: {
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "hz"))
                return wrong("a number of hertz");
            // Limited before it is rounded to 0.1 Hz, so that no size overflows on the way.
            const double hz = std::clamp(x, -max_shift_hz, max_shift_hz);
            if (hz != x)
                notes.push_back(set + "=" + given + " is outside the range " + key_range(key) +
                                "; " + format_shift(hz) + " Hz used");
            set_shift_frequency(k, std::nearbyint(hz * 10.0) / 10.0);
            return "";
        }
    }
    return "";
}

std::string key_value(ProgramCore& k, const SettingKey& key) {
    if (key.unit == u::shift) return format_shift(k.shift_hz);
    if (key.unit == u::extended)
        return format_extended(key.control, k.settings.extended.value(key.control));
    return format(key, k.settings.value(key.control),
                  key.second >= 0 ? k.settings.value(key.second) : 0);
}

std::string key_default(const SettingKey& key) {
    if (key.unit == u::shift) return format_shift(0.0);
    if (key.unit == u::extended)
        return format_extended(key.control, extended_info(key.control).def);
    return format(key, component_info(key.control).def,
                  key.second >= 0 ? component_info(key.second).def : 0);
}

std::string key_range(const SettingKey& key) {
    if (key.unit == u::extended) return extended_range(key.control);
    const int lo = key.control >= 0 ? component_info(key.control).min : 0;
    const int hi = key.control >= 0 ? component_info(key.control).max : 0;
    const std::string span = std::to_string(lo) + ".." + std::to_string(hi);
    switch (key.unit) {
        case u::on_off:
            return "on|off";
        case u::gate:
            return "off|on|auto";
        case u::hertz:
            return span + " Hz";
        case u::decibels:
            return span + " dB";
        case u::dbfs:
            return std::to_string(lo - 40) + ".." + std::to_string(hi - 40) + " dBFS";
        case u::order:
            return std::to_string(2 * lo) + ".." + std::to_string(2 * hi) + ", even";
        case u::relative_width:
            return fixed2(lo / 100.0) + ".." + fixed2(hi / 100.0);
        case u::fir_width:
            return fixed2(lo / 100.0) + ".." + fixed2(hi / 100.0) + " or 10hz..1000hz";
        case u::taps: {
            std::string r;
            for (int p = lo; p <= hi; ++p)
                r += (r.empty() ? "" : "|") + std::to_string((1 << p) + 1);
            return r;
        }
        case u::items: {
            std::string r = key.items;
            return r + " or 0.." + std::to_string(item_names(key).size() - 1);
        }
        case u::shift:
            return "-4000..4000 Hz, steps of 0.1";
        case u::extended:
            break;
    }
    return "";
}

std::string key_legacy(const SettingKey& key) {
    if (key.unit == u::extended) return "-";
    if (key.control < 0) return "--shift";
    std::string s = component_info(key.control).name;
    if (key.second >= 0) s += std::string("+") + component_info(key.second).name;
    return s;
}

}  // namespace ks
