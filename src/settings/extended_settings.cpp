/*
 * Keeps the single table of settings that lie beyond config.dat's layout, plus the functions that
 * turn their values into text and back; ExtendedSettings holds the current values. parse_extended
 * first lowers the text and strips its spaces. It then tries, in order: the on/off words, a
 * choice's item names, and a whole number with an optional unit, limiting that number to the row's
 * range. format_extended and extended_range write the forms that parse_extended reads back. set
 * limits a value, stores it in its atomic, and calls the observer before the change callback.
 */
#include "settings/extended_settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "settings/control_table.h"

namespace ks {

namespace {

using k = ExtendedKind;

// The one table. A stage's rows stay together, in the chain's order.
const ExtendedDef table[] = {
    {"nr.spectral", k::on_off, 0, 1, 0, "", nullptr, "noise.adaptive",
     "spectral noise reduction: lowers the hiss between and under the signal, keeps steady "
     "tones",
     "spektral", KeptIn::memories},
    {"nr.spectral.db", k::number, 3, 30, 15, "dB", nullptr, "nr.spectral",
     "how far spectral noise reduction lowers the noise at most", "Reduktion", KeptIn::memories},
    {"hum.mains", k::choice, 0, 3, 0, "", "off|auto|50hz|60hz", "hum.hz",
     "mains hum remover: takes off every harmonic of the mains as a sinusoid of its own; auto "
     "finds 50 or 60 Hz",
     "Netzbrummen", KeptIn::memories},
    {"hum.mains.top.hz", k::number, 100, 5000, 3000, "Hz", nullptr, "hum.mains",
     "the mains hum remover takes off the harmonics below this frequency", "bis", KeptIn::memories},
    {"notch.auto", k::on_off, 0, 1, 0, "", nullptr, "hum.mains.top.hz",
     "automatic notch: a narrow notch on each steady whistle or carrier, following it",
     "Auto-Kerbfilter", KeptIn::memories},
    {"notch.auto.steady.ms", k::number, 200, 5000, 500, "ms", nullptr, "notch.auto",
     "how long a tone must hold its pitch and level before the automatic notch takes it", "stetig",
     KeptIn::memories},
    {"notch.auto.width.hz", k::number, 4, 50, 10, "Hz", nullptr, "notch.auto.steady.ms",
     "width of each automatic notch at half power", "Breite", KeptIn::memories},
    {"audio.low_delay", k::on_off, 0, 1, 0, "", nullptr, "volume",
     "low delay: the live audio moves in blocks of 128 samples, about 60 ms from input to "
     "output instead of 300; for klangsieb-file see --block",
     "Geringe Verzögerung", KeptIn::program},
};
// extended_info, in_memories, format_extended and the rest index this array directly by id, so
// every id passed in must lie within 0..extended_count-1.
static_assert(std::size(table) == extended_count, "one row per ExtendedId");

// Drops every space and lowers only the ASCII letters, so "50 Hz" becomes "50hz" and "On" becomes
// "on"; other bytes pass through unchanged.
std::string lower(std::string_view s) {
    std::string r;
    for (const char c : s)
        if (c != ' ') r += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return r;
}

std::vector<std::string> item_names(const ExtendedDef& d) {
    return split_items(d.items);
}

// A whole number with an optional unit after it. Too large a number reads as infinity, so that
// it is limited like any other.
bool parse_whole(const std::string& s, double& v, std::string& unit) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    // Refuses text with no number at its start, NaN, and an infinity written out as a word. An
    // overflowing number such as "1e999" sets ERANGE and is accepted as infinity, which the caller
    // then clamps.
    if (end == s.c_str() || std::isnan(v) || (!std::isfinite(v) && errno != ERANGE)) return false;
    // The unit is everything after the number: "15db" gives 15 and "db", and "15" gives an empty
    // unit.
    unit = end;
    // A fraction such as "2.5" is refused; infinity passes so that the clamp can limit it.
    return !std::isfinite(v) || v == std::nearbyint(v);
}

}  // namespace

// Only an all-digit value can match; "hz" is appended and each '|'-separated item is compared with
// the result. For example, "50" against "off|auto|50hz|60hz" returns "50hz", while "2" returns "".
std::string item_meant_by_number(const char* items, std::string_view value) {
    // Number rows have no items, so for them this always gives "".
    if (items == nullptr || value.empty()) return "";
    for (const char c : value)
        if (c < '0' || c > '9') return "";
    const std::string named = std::string(value) + "hz";
    // Each pass compares the word before the next bar; once no bar is left, substr takes the rest,
    // which is the last word.
    for (std::string_view s = items;;) {
        const size_t bar = s.find('|');
        if (s.substr(0, bar) == named) return named;
        if (bar == std::string_view::npos) return "";
        s.remove_prefix(bar + 1);
    }
}

const ExtendedDef& extended_info(int id) {
    return table[id];
}

int find_extended(std::string_view key) {
    for (int id = 0; id < extended_count; ++id)
        if (key == table[id].key) return id;
    return -1;
}

bool in_memories(int id) {
    return table[id].kept_in == KeptIn::memories;
}

std::string format_extended(int id, int value) {
    const ExtendedDef& d = table[id];
    switch (d.kind) {
        case k::on_off:
            return value != 0 ? "on" : "off";
        case k::number:
            return std::to_string(value);
        case k::choice: {
            const std::vector<std::string> names = item_names(d);
            // An index outside the item list is written as its bare number.
            return value >= 0 && value < static_cast<int>(names.size())
                       ? names[static_cast<size_t>(value)]
                       : std::to_string(value);
        }
    }
    return "";
}

std::string extended_range(int id) {
    const ExtendedDef& d = table[id];
    switch (d.kind) {
        case k::on_off:
            return "on|off";
        case k::number:
            // For example "3..30 dB"; a row with an empty unit gives just "3..30".
            return std::to_string(d.min) + ".." + std::to_string(d.max) +
                   (*d.unit != '\0' ? std::string(" ") + d.unit : std::string());
        case k::choice:
            // For example "off|auto|50hz|60hz or 0..3"; a choice row must have a non-null item
            // list.
            return std::string(d.items) + " or 0.." + std::to_string(item_names(d).size() - 1);
    }
    return "";
}

// Returns "" and fills value when the text is taken; otherwise it returns a description of what
// the key accepts, and value is left as it was.
std::string parse_extended(int id, std::string_view text, int& value, bool& limited) {
    const ExtendedDef& d = table[id];
    const std::string v = lower(text);
    limited = false;
    switch (d.kind) {
        case k::on_off:
            if (v == "on" || v == "1" || v == "yes" || v == "true") {
                value = 1;
            } else if (v == "off" || v == "0" || v == "no" || v == "false") {
                value = 0;
            } else {
                return "on or off";
            }
            return "";
        case k::number:
        case k::choice: {
            // For a choice row, a bare number that names an Hz item is refused instead of being
            // read as an index. For example, "50" for hum.mains gives the range text rather than
            // index 3 after clamping.
            if (!item_meant_by_number(d.items, v).empty()) return extended_range(id);
            std::vector<std::string> names;
            if (d.kind == k::choice) {
                names = item_names(d);
                for (size_t i = 0; i < names.size(); ++i) {
                    if (v == names[i]) {
                        value = static_cast<int>(i);
                        return "";
                    }
                }
            }
            double x = 0.0;
            std::string unit;
            // The unit must be empty or, on a number row only, equal the row's lowered unit: "15
            // dB" becomes "15db", whose unit "db" matches lower("dB"). Choice rows accept no unit
            // at all.
            if (!parse_whole(v, x, unit) ||
                !(unit.empty() || (d.kind == k::number && unit == lower(d.unit))))
                return d.kind == k::number ? std::string("a whole number ") + extended_range(id)
                                           : extended_range(id);
            const int hi = d.kind == k::number ? d.max : static_cast<int>(names.size()) - 1;
            const int lo = d.kind == k::number ? d.min : 0;
            // For example, "40" for nr.spectral.db gives 30 with limited set, and "7" for
            // hum.mains gives 3. The number is whole, so the cast below loses nothing.
            const double within = std::clamp(x, static_cast<double>(lo), static_cast<double>(hi));
            limited = within != x;
            value = static_cast<int>(within);
            return "";
        }
    }
    return "";
}

ExtendedSettings::ExtendedSettings() {
    for (int id = 0; id < extended_count; ++id) {
        // Every value starts at its row's default.
        values_[static_cast<size_t>(id)].store(table[id].def);
        // A row without a caption shows its key.
        captions_[static_cast<size_t>(id)] =
            table[id].caption != nullptr ? table[id].caption : table[id].key;
    }
}

// Only the observer hears of a caption change; the change callback is not run, so no filter
// rebuild follows.
void ExtendedSettings::set_caption(int id, std::string text) {
    captions_[static_cast<size_t>(id)] = std::move(text);
    if (observer_) observer_(id);
}

void ExtendedSettings::set(int id, int v) {
    const ExtendedDef& d = table[id];
    // A choice row is limited to its last item index, any other row to max. std::max keeps the
    // clamp's upper bound from falling below min.
    const int hi = d.kind == k::choice ? static_cast<int>(item_names(d).size()) - 1 : d.max;
    const int nv = std::clamp(v, d.min, std::max(d.min, hi));
    // An unchanged value returns here without calling either callback. For example,
    // set(spectral_reduction_db, 50) stores 30, and a second call with 50 does nothing.
    if (nv == value(id)) return;
    values_[static_cast<size_t>(id)].store(nv);
    if (observer_) observer_(id);
    if (changed_) changed_(id);
}

}  // namespace ks
