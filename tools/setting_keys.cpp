/*
 * Reads the text of a --set value for one key of the control table and sets the matching control,
 * extended row or frequency shift of a ProgramCore. The key's unit chooses how the text is read.
 * parse_number lowercases the text, drops its spaces and splits it into a decimal number and a
 * unit suffix. set_limited sets a position and adds a line to the shared notes when the core holds
 * a different value afterwards. key_value gives back a key's current value in the form set_key
 * reads, and nearest_name suggests a key or control name for a mistyped one.
 */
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

using u = ControlUnit;

// Only ASCII capitals are lowered and every space is dropped, so "1000 Hz" reads the same as
// "1000hz".
std::string lower(std::string_view s) {
    std::string r;
    for (const char c : s)
        if (c != ' ') r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return r;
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
    // Overflow gives infinity with ERANGE and is kept so it can be limited later; an infinity
    // without ERANGE can only come from a literal "inf" and is refused.
    if (end == begin || std::isnan(v) || (!std::isfinite(v) && errno != ERANGE)) return false;
    // Decimal only: strtod would also read "0x10" as sixteen.
    if (std::find_if(begin, static_cast<const char*>(end), [](char c) { return c == 'x'; }) != end)
        return false;
    // The rest after the number is the unit, e.g. "-30db" gives v = -30 and unit "db", "5%" gives
    // 5 and "%".
    unit = end;
    return true;
}

// Infinity counts as whole so an overflowed value goes on to be limited. The tolerance grows with
// the size, e.g. for 1000.0000001 the difference 1e-7 is below 1e-9 * 1000 = 1e-6.
bool whole(double v) {
    return !std::isfinite(v) ||
           std::fabs(v - std::nearbyint(v)) < 1e-9 * std::max(1.0, std::fabs(v));
}

// A number as a position, limited to what an int holds: the control limits it further.
int position(double v) {
    // The clamp comes before the cast because converting infinity or a double beyond int's range
    // to int is undefined.
    return static_cast<int>(std::clamp(std::nearbyint(v), -1e6, 1e6));
}

// One decimal, e.g. 12.34 gives "12.3".
std::string format_shift(double hz) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", hz);
    return buf;
}

// The note on a value beyond a key's range, once the key holds the limit.
void add_limit_note(ProgramCore& k, const ControlRow& key, std::string_view text,
                    std::vector<std::string>& notes) {
    // key_value is read after the set, so the note shows the value the core actually kept.
    notes.push_back("--set " + std::string(key.key) + "=" + std::string(text) +
                    " is outside the range " + control_range_text(key) + "; " + key.key +
                    " set to " + key_value(k, key));
}

// Sets a control to pos; a position beyond its range is limited, with a note.
void set_limited(ProgramCore& k, const ControlRow& key, int id, int pos, std::string_view text,
                 std::vector<std::string>& notes) {
    k.set_control(id, pos);
    // The core limits the position itself, so a read-back that differs from pos is how a limit is
    // detected.
    if (k.settings().value(id) != pos) add_limit_note(k, key, text, notes);
}

// Switches an "abs. Bandbreite" box as a click would (the width bars' ranges follow it), but
// keeps the other band's width, which the dialog's switch would reset.
void set_fir_width_mode(ProgramCore& k, const ControlRow& key, bool absolute) {
    const int box = key.second;
    const int bar = key.control;
    // True when the bar's maximum is 100 exactly when the box is checked, i.e. the bar's range
    // agrees with the box.
    const bool range_right = (k.settings().maximum(bar) == 100) == k.settings().checked(box);
    // Nothing to do when the box already shows the wanted mode and the range agrees with it.
    if (k.settings().checked(box) == absolute && range_right) return;
    const int other = bar == fir_band1_width ? fir_band2_width : fir_band1_width;
    // Saved before the switch, because the rescale below can change the other band's width, and
    // restored after it.
    const int keep = k.settings().value(other);
    k.set_control(box, absolute ? 1 : 0);
    k.update_fir_width_scales();
    k.set_control(other, keep);
}

}  // namespace

// A key given without its leading stages wins first; otherwise the closest name by edit distance
// within a limit that grows with the name's length.
std::string nearest_name(std::string_view name) {
    const std::string want = lower(name);
    // A key given without its stage ("lowpass.hz" for "iir.lowpass.hz").
    for (const ControlRow& k : control_table()) {
        const std::string_view key = k.key;
        // The character before the suffix must be a dot, so "pass.hz" does not match
        // "iir.lowpass.hz"; the first such key in table order is returned.
        if (key.size() > want.size() && key.ends_with(want) &&
            key[key.size() - want.size() - 1] == '.')
            return k.key;
    }
    // Levenshtein distance kept in a single row; diag holds the previous row's value at j-1 before
    // it is overwritten.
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
    // The accepted distance is max(1, min(3, length / 3)), e.g. a 6-letter name accepts up to 2
    // edits and a 12-letter one up to 3; the +1 makes the strict test below allow exactly that.
    size_t best_d = std::max<size_t>(1, std::min<size_t>(3, want.size() / 3)) + 1;
    auto consider = [&](const char* candidate) {
        const size_t d = distance(want, lower(candidate));
        // Strictly less, so on a tie the first candidate seen stays, and table keys are seen
        // before component names.
        if (d < best_d) best_d = d, best = candidate;
    };
    for (const ControlRow& k : control_table()) consider(k.key);
    // Of the components, only track bars, check boxes and radio groups are offered.
    for (int id = 0; id < component_count; ++id) {
        const ComponentKind kind = component_info(id).kind;
        if (kind == ComponentKind::trackbar || kind == ComponentKind::checkbox ||
            kind == ComponentKind::radiogroup)
            consider(component_info(id).name);
    }
    return best;
}

std::string set_key(ProgramCore& k, const ControlRow& key, std::string_view value,
                    std::vector<std::string>& notes) {
    const std::string given(value);
    // v is used for matching and given, the text as typed, for messages.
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
            k.set_control(key.control, on ? 1 : 0);
            return "";
        }
        // "off" leaves the second control as it was; "on" and "auto" both enable, differing only
        // in the second control.
        case u::gate: {
            if (v == "off" || v == "0") {
                k.set_control(key.control, 0);
            } else if (v == "on" || v == "1" || v == "auto") {
                k.set_control(key.control, 1);
                k.set_control(key.second, v == "auto" ? 1 : 0);
            } else {
                return wrong("off, on or auto");
            }
            return "";
        }
        case u::items: {
            const std::vector<std::string> names = control_items(key);
            for (size_t i = 0; i < names.size(); ++i) {
                if (v == names[i]) {
                    k.set_control(key.control, static_cast<int>(i));
                    return "";
                }
            }
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            const std::string takes = list + " or an index 0.." + std::to_string(names.size() - 1);
            // "hum=50" is no index anyone means.
            const std::string meant = item_meant_by_number(key.items, v);
            if (!meant.empty()) return wrong(takes) + "; did you mean " + meant + "?";
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x)) return wrong(takes);
            // The control itself also takes -1, no item at all, which no key means.
            const int last = static_cast<int>(names.size()) - 1;
            // The index is clamped to 0..last first, so the item-less -1 is never set. The limit
            // note therefore comes from the explicit range check that follows.
            set_limited(k, key, key.control, std::clamp(position(x), 0, last), given, notes);
            if (position(x) < 0 || position(x) > last) add_limit_note(k, key, given, notes);
            return "";
        }
        case u::hertz:
            // A bare number or one ending in "hz", e.g. "1000 Hz" gives 1000.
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
            // The level is clamped before gate_level_position so an overflowed infinity does not
            // reach it.
            set_limited(k, key, key.control,
                        position(gate_level_position(std::clamp(x, -1e6, 1e6))), given, notes);
            return "";
        case u::order:
            // The parity test is skipped for huge sizes so they are limited rather than refused;
            // "3" is refused while "12" is even and goes on to the control's own limit.
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x) ||
                (std::fabs(x) < 1e6 && position(x) % 2 != 0))
                return wrong("an even order, 2..10");
            set_limited(k, key, key.control, position(iir_order_position(std::clamp(x, -1e6, 1e6))),
                        given, notes);
            return "";
        case u::volume: {
            // No whole-number test: any decibel value is taken and output_volume_position picks
            // the step.
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "db"))
                return wrong("decibels such as 0, -6 or -24db");
            const int pos = output_volume_position(x);
            set_limited(k, key, key.control, pos, given, notes);
            // Between two steps: the nearest one, said once.
            if (k.settings().value(key.control) == pos &&
                std::to_string(std::lround(x)) != key_value(k, key))
                notes.push_back(set + "=" + given + " lies between the steps of 6 dB; " + key.key +
                                " set to " + key_value(k, key));
            return "";
        }
        case u::taps: {
            if (!parse_number(v, x, unit) || !unit.empty() || !whole(x))
                return wrong("17, 33, 65, 129, 257 or 513 taps");
            // Positions 0..29 are searched for an exact tap count; a count above 513 that matches
            // none starts at position 10, and anything else that matches none starts at 0.
            int pos = x > 513 ? 10 : 0;  // beyond the range: limited, with a note
            for (int p = 0; p < 30; ++p)
                if (x == fir_tap_count(p)) pos = p;
            // An unmatched count strictly between 17 and 513 is refused rather than rounded.
            if (pos == 0 && x > 17 && x < 513) return wrong("17, 33, 65, 129, 257 or 513 taps");
            set_limited(k, key, key.control, pos, given, notes);
            return "";
        }
        case u::relative_width:
        case u::fir_width: {
            const bool parsed = parse_number(v, x, unit);
            const bool hz = key.unit == u::fir_width && unit == "hz";
            const std::string takes = key.unit == u::fir_width
                                          ? "a fraction such as 0.05, 5% or hertz such as 300hz"
                                          : "a fraction such as 0.05 or 5%";
            if (!parsed || !(unit.empty() || unit == "%" || hz)) return wrong(takes);
            // A bare number of 1 or more is no fraction of the centre anyone means: hertz or
            // per cent, but which of them is for the user to say.
            if (unit.empty() && std::fabs(x) >= 1.0)
                return wrong(takes) + "; did you mean " + given +
                       (key.unit == u::fir_width ? "hz or " + given + "%?" : "%?");
            // Per cent is the position itself, e.g. "5%" gives 5; hertz and bare fractions are
            // converted by their own functions.
            const double pos = hz            ? fir_absolute_width_position(x)
                               : unit == "%" ? x
                                             : relative_width_position(x);
            if (!whole(pos))
                return wrong(hz ? "hertz in steps of 10" : "a fraction in steps of 0.01");
            // The mode is switched before the position is set, so the bar's range already matches
            // the unit the value is limited against.
            if (key.unit == u::fir_width) set_fir_width_mode(k, key, hz);
            set_limited(k, key, key.control, position(pos), given, notes);
            return "";
        }
        case u::extended: {
            int pos = 0;
            bool limited = false;
            const std::string meant = item_meant_by_number(key.items, v);
            if (!meant.empty())
                return wrong(control_range_text(key)) + "; did you mean " + meant + "?";
            // parse_extended returns a reason on failure, else fills pos and says whether it
            // limited the value; the note is written here because set_limited reads the plain
            // control value, not the extended one.
            const std::string takes = parse_extended(key.control, value, pos, limited);
            if (!takes.empty()) return wrong(takes);
            k.set_extended(key.control, pos);
            if (limited)
                notes.push_back(set + "=" + given + " is outside the range " +
                                control_range_text(key) + "; " + key.key + " set to " +
                                key_value(k, key));
            return "";
        }
        case u::shift: {
            if (!parse_number(v, x, unit) || !(unit.empty() || unit == "hz"))
                return wrong("a number of hertz");
            // Limited before it is rounded to 0.1 Hz, so that no size overflows on the way.
            const double hz = std::clamp(x, -max_shift_hz, max_shift_hz);
            // The note shows the limited value at one decimal, e.g. a far too large value shows
            // max_shift_hz.
            if (hz != x)
                notes.push_back(set + "=" + given + " is outside the range " +
                                control_range_text(key) + "; " + format_shift(hz) + " Hz used");
            k.set_shift(shift_in_tenths(hz));
            return "";
        }
    }
    return "";
}

std::string key_value(ProgramCore& k, const ControlRow& key) {
    // Shift and extended keys have their own formats; every other key is shown from its control
    // and, when key.second is not negative, its second control, else 0.
    if (key.unit == u::shift) return format_shift(k.shift());
    if (key.unit == u::extended)
        return format_extended(key.control, k.settings().extended.value(key.control));
    return control_value_text(key, k.settings().value(key.control),
                              key.second >= 0 ? k.settings().value(key.second) : 0);
}

std::string key_legacy(const ControlRow& key) {
    // Extended keys have no legacy name; a key without a control is reported as "--shift", and one
    // with a second control as "first+second".
    if (key.unit == u::extended) return "-";
    if (key.control < 0) return "--shift";
    std::string s = component_info(key.control).name;
    if (key.second >= 0) s += std::string("+") + component_info(key.second).name;
    return s;
}

}  // namespace ks
