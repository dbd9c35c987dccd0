/*
 * Reads the setting options from the command line into a tsettingargs and applies them to a
 * klangcore, failing by throwing a failure with one line for the user. applysettings first recalls
 * a memory from the configuration file, then sets each --set pair through the readable key table
 * or, failing that, by the dialog's legacy control name, and last applies --shift. listkeys
 * applies the options to a fresh core and prints every key as an aligned table.
 */
#include "settingargs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "audio/klangcore.h"
#include "keys.h"

namespace fs = std::filesystem;

namespace ks {

void fail(const std::string& what) {
    throw failure{what};
}

// The whole string must be read. errno is not checked, so an overflow keeps strtol's largest or
// smallest long and is accepted.
bool parseint(const std::string& s, long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return end != s.c_str() && *end == '\0';
}

bool parsedouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || std::isnan(v)) return false;
    // Overflow gives infinity with ERANGE and is accepted; a literal "inf" gives infinity without
    // ERANGE and is refused.
    return std::isfinite(v) || errno == ERANGE;
}

bool tsettingargs::take(int argc, char** argv, int& i) {
    const std::string a = argv[i];
    // Moves i onto the value, so the caller's loop skips it; fails when the option is the last
    // argument.
    auto value = [&](const char* opt) -> std::string {
        if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
        return argv[++i];
    };
    if (a == "--set") {
        const std::string v = value("--set");
        const auto eq = v.find('=');
        // Split at the first '=', so a value may itself contain '=' or be empty; only an empty key
        // is refused.
        if (eq == std::string::npos || eq == 0) fail("--set takes KEY=VALUE, not '" + v + "'");
        sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--shift") {
        const std::string v = value("--shift");
        if (!parsedouble(v, shift)) fail("--shift takes a number of hertz, not '" + v + "'");
        hasshift = true;
        shifttext = v;
    } else if (a == "--config") {
        config = value("--config");
        // namedconfig tells an explicit path from the default file name.
        useconfig = namedconfig = true;
    } else if (a == "--preset") {
        const std::string v = value("--preset");
        long n = -1;
        if (v.empty()) fail("--preset takes 0..6 or a memory's name, not ''");
        if (parseint(v, n)) {
            if (n < 0 || n > 6) fail("--preset takes 0..6 or a memory's name, not '" + v + "'");
            preset = static_cast<int>(n);
            // A later --preset replaces an earlier one; a number clears any name, and a name wins
            // over a number because a non-empty name is looked up first.
            presetname.clear();
        } else {
            presetname = v;
        }
        useconfig = true;
    } else {
        return false;
    }
    return true;
}

namespace {

// The memory of that name: exactly as written first, else ignoring case; never a guess
// between two.
int presetbyname(klangcore& k, const tsettingargs& o) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const bool exact : {true, false}) {
        std::vector<int> found;
        // Slot 0 is never searched by name. An exact match is tried before a case-blind one, and a
        // second match in either pass fails naming the first two.
        for (int slot = 1; slot < presetslots; ++slot) {
            const std::string name = k.presets.name(slot);
            if (exact ? name == o.presetname : lower(name) == lower(o.presetname))
                found.push_back(slot);
        }
        if (found.size() == 1) return found[0];
        if (found.size() > 1)
            fail("memories " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                 " in " + o.config + " are both named '" + o.presetname + "'; give the number");
    }
    std::string names;
    for (int slot = 1; slot < presetslots; ++slot) {
        const std::string name = k.presets.name(slot);
        if (!name.empty())
            names += (names.empty() ? "" : ", ") + std::to_string(slot) + " '" + name + "'";
    }
    fail("no memory named '" + o.presetname + "' in " + o.config + " (" +
         (names.empty() ? std::string("no memory has a name") : "memories: " + names) + ")");
}

// The filter settings and shift of one memory, as a memory button recalls them.
void applypreset(klangcore& k, const tsettingargs& o, int configclass) {
    std::error_code ec;
    // Only the default file is checked here; an explicit path that is missing is reported by
    // configload below.
    if (!o.namedconfig && !fs::exists(o.config, ec))
        fail("--preset needs --config PATH or a config.dat in the current folder");
    const configstatus st = configload(k, configclass, o.config);
    if (st == configstatus::missing || st == configstatus::unreadable ||
        st == configstatus::notafile)
        fail("cannot read " + o.config + ": " + describe(st));
    if (st != configstatus::ok)
        fail(o.config + " is not a configuration of version 700 (" + describe(st) + ")");
    // A name, when given, wins over the number.
    presetrecall(k, o.presetname.empty() ? o.preset : presetbyname(k, o));
}

// The values a control takes, for the note on a value beyond them.
std::string rangeof(const tsettings& s, int id) {
    switch (s.kind(id)) {
        case ckind::checkbox:
            return "0..1";
        case ckind::radiogroup:
            // A radio group also takes -1, no item.
            return "-1.." + std::to_string(static_cast<int>(s.items(id).size()) - 1);
        default:
            return std::to_string(s.minimum(id)) + ".." + std::to_string(s.maximum(id));
    }
}

// A control by the options dialog's name, exactly as the tool always took it.
void setlegacy(klangcore& k, int id, const std::string& name, const std::string& text,
               std::vector<std::string>& notes) {
    const ckind kind = k.settings.kind(id);
    if (kind != ckind::trackbar && kind != ckind::checkbox && kind != ckind::radiogroup)
        fail("'" + name + "' is not a track bar, check box or radio group");
    long v = 0;
    if (!parseint(text, v)) fail("--set " + name + " needs a whole number, not '" + text + "'");
    const int before = k.settings.value(id);
    // Clamped to ±1000000 before narrowing, so an overflowed LONG_MAX becomes 1000000 and the
    // control then limits it.
    k.settings.set(id, static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
    const int now = k.settings.value(id);
    if (now != v)
        notes.push_back("--set " + name + "=" + text + " is outside the range " +
                        rangeof(k.settings, id) + "; " + name + " set to " + std::to_string(now));
    // The "abs. Bandbreite" boxes switch the width bars' range, as a click in the dialog does.
    if ((id == CheckBox18 || id == CheckBox19) && now != before) firwidthscales(k.settings);
}

}  // namespace

void applysettings(klangcore& k, const tsettingargs& o, std::vector<std::string>& notes,
                   int configclass) {
    k.settings.setready(false);
    // The memory is recalled first, so every --set overrides it, and the shift below is applied
    // after all sets.
    if (o.useconfig) applypreset(k, o, configclass);
    for (const auto& [name, text] : o.sets) {
        // A readable key is tried before a legacy name; a name that is neither fails with the
        // nearest name as a hint.
        if (const tkey* key = findkey(name)) {
            const std::string wrong = setkey(k, *key, text, notes);
            if (!wrong.empty()) fail(wrong);
            continue;
        }
        const int id = tsettings::find(name);
        if (id < 0) {
            const std::string near = nearestname(name);
            fail("no control named '" + name + "'" +
                 (near.empty() ? std::string() : "; did you mean '" + near + "'?") +
                 " (--list shows them all)");
        }
        setlegacy(k, id, name, text, notes);
    }
    if (o.hasshift) {
        // Limited before it is rounded to 0.1 Hz, so that no size overflows on the way.
        const double hz = std::clamp(o.shift, -maxshifthz, maxshifthz);
        if (hz != o.shift)
            notes.push_back("--shift " + o.shifttext + " is outside the range -4000..4000 Hz; " +
                            (hz < 0 ? "-4000" : "4000") + " Hz used");
        // Rounded to 0.1 Hz, e.g. 123.46 gives 123.5, then passed through limitshift before it is
        // stored.
        k.chain.shift.shiftfrequency.store(limitshift(std::nearbyint(hz * 10.0) / 10.0));
    }
    k.settings.setready(true);
    k.filtmodusupdate(-1);
}

void listkeys(const tsettingargs& o, std::vector<std::string>& notes, const char* footer,
              int configclass) {
    // A fresh core, so the VALUE column shows only what the configuration and options set; that
    // column appears only when any of them was given.
    auto core = std::make_unique<klangcore>();
    applysettings(*core, o, notes, configclass);
    const bool now = o.any();
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"KEY", "LEGACY", "RANGE", "DEFAULT"});
    if (now) rows.back().push_back("VALUE");
    rows.back().push_back("WHAT IT DOES");
    for (const tkey& key : keytable()) {
        rows.push_back({key.key, keylegacy(key), keyrange(key), keydefault(key)});
        if (now) rows.back().push_back(keyvalue(*core, key));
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
