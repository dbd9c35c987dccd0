#include "setting_arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "controller/fir_settings.h"
#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "setting_keys.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace ks {

void fail(const std::string& what) {
    throw Failure{one_line(what)};
}

std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            line += c;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else {
            static const char digits[] = "0123456789abcdef";
            line += "\\x";
            line += digits[u >> 4];
            line += digits[u & 15];
        }
    }
    return line;
}

bool parse_int(const std::string& s, long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return end != s.c_str() && *end == '\0';
}

bool parse_double(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || std::isnan(v)) return false;
    // Decimal only: strtod would also read "0x10" as sixteen.
    if (s.find_first_of("xX") != std::string::npos) return false;
    return std::isfinite(v) || errno == ERANGE;
}

bool SettingArguments::take(int argc, char** argv, int& i) {
    const std::string a = argv[i];
    auto value = [&](const char* opt) -> std::string {
        if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
        return argv[++i];
    };
    if (a == "--set") {
        const std::string v = value("--set");
        const auto eq = v.find('=');
        if (eq == std::string::npos || eq == 0) fail("--set takes KEY=VALUE, not '" + v + "'");
        sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--shift") {
        const std::string v = value("--shift");
        if (!parse_double(v, shift)) fail("--shift takes a number of hertz, not '" + v + "'");
        has_shift = true;
        shift_text = v;
    } else if (a == "--config") {
        config = value("--config");
        use_config = named_config = true;
    } else if (a == "--preset") {
        const std::string v = value("--preset");
        long n = -1;
        if (v.empty()) fail("--preset takes 0..6 or a memory's name, not ''");
        if (parse_int(v, n)) {
            if (n < 0 || n > 6) fail("--preset takes 0..6 or a memory's name, not '" + v + "'");
            preset = static_cast<int>(n);
            preset_name.clear();
        } else {
            preset_name = v;
        }
        use_config = true;
    } else {
        return false;
    }
    return true;
}

bool SettingArguments::sets_control(int control) const {
    for (const auto& [name, text] : sets) {
        const ControlRow* key = find_control(name);
        if (key != nullptr ? key->unit != ControlUnit::extended && key->control == control
                           : SettingsModel::find(name) == control)
            return true;
    }
    return false;
}

namespace {

// The memory of that name: exactly as written first, else ignoring case; never a guess
// between two.
int preset_by_name(ProgramCore& k, const SettingArguments& o, const std::string& where) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const bool exact : {true, false}) {
        std::vector<int> found;
        for (int slot = 1; slot < preset_slots; ++slot) {
            const std::string name = k.presets().name(slot);
            if (exact ? name == o.preset_name : lower(name) == lower(o.preset_name))
                found.push_back(slot);
        }
        if (found.size() == 1) return found[0];
        if (found.size() > 1)
            fail("memories " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                 " in " + where + " are both named '" + o.preset_name + "'; give the number");
    }
    std::string names;
    for (int slot = 1; slot < preset_slots; ++slot) {
        const std::string name = k.presets().name(slot);
        if (!name.empty())
            names += (names.empty() ? "" : ", ") + std::to_string(slot) + " '" + name + "'";
    }
    fail("no memory named '" + o.preset_name + "' in " + where + " (" +
         (names.empty() ? std::string("no memory has a name") : "memories: " + names) + ")");
}

// The filter settings and shift of one memory, as a memory button recalls them. False when
// there was no configuration file to read, and the memory is one of the first start's.
bool apply_preset(ProgramCore& k, const SettingArguments& o, std::vector<std::string>& notes,
                  int config_class) {
    const ConfigStatus st = load_config(k, config_class, o.config);
    // Without a config.dat here the memories are those a first start of the program shows.
    const bool examples = st == ConfigStatus::missing && !o.named_config;
    if (!examples && (st == ConfigStatus::missing || st == ConfigStatus::unreadable ||
                      st == ConfigStatus::not_a_file))
        fail("cannot read " + o.config + ": " + describe(st));
    if (!examples && st != ConfigStatus::ok)
        fail(o.config + " is not a configuration of version 700 (" + describe(st) + ")");
    // The settings beyond config.dat's layout; without the file they keep their defaults.
    const fs::path beside = settings_file_beside(o.config);
    const ConfigStatus extended = k.load_extended_settings(beside, notes);
    if (extended != ConfigStatus::ok && extended != ConfigStatus::missing)
        notes.push_back(beside.string() + " ignored: " + describe(extended));
    const std::string where = examples ? "the first-start memories (no config.dat here)" : o.config;
    recall_preset(k, o.preset_name.empty() ? o.preset : preset_by_name(k, o, where));
    // A tool that takes the file's configuration takes the program settings of the last exit
    // with it, whichever memory it plays.
    if ((config_class & tag_config) != 0)
        for (int id = 0; id < extended_count; ++id)
            if (!in_memories(id)) k.set_extended(id, k.presets().extended(0, id));
    return !examples;
}

// The values a control takes, for the note on a value beyond them.
std::string range_of(const SettingsModel& s, int id) {
    switch (s.kind(id)) {
        case ComponentKind::checkbox:
            return "0..1";
        case ComponentKind::radiogroup:
            return "-1.." + std::to_string(static_cast<int>(s.items(id).size()) - 1);
        default:
            return std::to_string(s.minimum(id)) + ".." + std::to_string(s.maximum(id));
    }
}

// A control by the options dialog's name, exactly as the tool always took it.
void set_legacy(ProgramCore& k, int id, const std::string& name, const std::string& text,
                std::vector<std::string>& notes) {
    const ComponentKind kind = k.settings().kind(id);
    if (kind != ComponentKind::trackbar && kind != ComponentKind::checkbox &&
        kind != ComponentKind::radiogroup)
        fail("'" + name + "' is not a track bar, check box or radio group");
    long v = 0;
    if (!parse_int(text, v)) fail("--set " + name + " needs a whole number, not '" + text + "'");
    const int before = k.settings().value(id);
    k.set_control(id, static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
    const int now = k.settings().value(id);
    if (now != v)
        notes.push_back("--set " + name + "=" + text + " is outside the range " +
                        range_of(k.settings(), id) + "; " + name + " set to " +
                        std::to_string(now));
    // The "abs. Bandbreite" boxes switch the width bars' range, as a click in the dialog does.
    if ((id == fir_band1_absolute_width_on || id == fir_band2_absolute_width_on) && now != before)
        k.update_fir_width_scales();
}

}  // namespace

void apply_settings(ProgramCore& k, const SettingArguments& o, std::vector<std::string>& notes,
                    int config_class) {
    // Every control, the memory and the shift first, then one rebuild.
    k.change_settings([&] {
        const bool config_read = o.use_config && apply_preset(k, o, notes, config_class);
        // The dialog's default volume is for a panel beside a loud receiver; a program without
        // one plays what the chain gives.
        if (!config_read && (config_class & tag_config) != 0)
            k.set_control(output_attenuation, output_volume_position(0.0));
        for (const auto& [name, text] : o.sets) {
            if (const ControlRow* key = find_control(name)) {
                const std::string wrong = set_key(k, *key, text, notes);
                if (!wrong.empty()) fail(wrong);
                continue;
            }
            const int id = SettingsModel::find(name);
            if (id < 0) {
                const std::string near = nearest_name(name);
                fail("no control named '" + name + "'" +
                     (near.empty() ? std::string() : "; did you mean '" + near + "'?") +
                     " (--list shows them all)");
            }
            set_legacy(k, id, name, text, notes);
        }
        if (o.has_shift) {
            // Limited before it is rounded to 0.1 Hz, so that no size overflows on the way.
            const double hz = std::clamp(o.shift, -max_shift_hz, max_shift_hz);
            if (hz != o.shift)
                notes.push_back("--shift " + o.shift_text +
                                " is outside the range -4000..4000 Hz; " +
                                (hz < 0 ? "-4000" : "4000") + " Hz used");
            k.set_shift(shift_in_tenths(hz));
            // A shift asked for is a shift heard.
            if (!o.sets_control(shift_on)) k.set_control(shift_on, 1);
        }
    });
}

void list_keys(const SettingArguments& o, std::vector<std::string>& notes, const char* footer,
               int config_class) {
    auto core = std::make_unique<ProgramCore>();
    apply_settings(*core, o, notes, config_class);
    const bool now = o.any();
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"KEY", "LEGACY", "RANGE", "DEFAULT"});
    if (now) rows.back().push_back("VALUE");
    rows.back().push_back("WHAT IT DOES");
    for (const ControlRow& key : control_table()) {
        rows.push_back(
            {key.key, key_legacy(key), control_range_text(key), control_default_text(key)});
        if (now) rows.back().push_back(key_value(*core, key));
        rows.back().push_back(key.what);
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t c = 0; c + 1 < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < r.size(); ++c)
            line += r[c] + std::string(width[c] + 2 - r[c].size(), ' ');
        std::printf("%s%s\n", line.c_str(), r.back().c_str());
    }
    std::printf("\n%s\n", footer);
}

}  // namespace ks
