// STUB: presets kept in memory for the running session, no "config.dat", no language files.
// Replaced by forwarding to settings/inifile and settings/lngfile once they are merged.
#include <array>
#include <vector>

#include "audio/klangcore.h"
#include "gui/settingsglue.h"

namespace ks {
namespace {

struct tstubpreset {
    std::vector<int> values;
    double shift = 0.0;
    std::string name;
};
std::array<tstubpreset, 7> presets;

}  // namespace

void mixviewsinit(klangcore&) {}
void lngload(klangcore&) {}
// As with no "config.dat": every preset empty.
void configload(klangcore&, int storageclass) {
    if (storageclass == tag_config) presets = {};
}
void configsave(klangcore&) {}
void button3click(klangcore&) {}
bool settingsfiles() {
    return false;
}

void presetrecall(klangcore& k, int n) {
    if (n < 0 || n > 6 || presets[n].values.empty()) return;
    int i = 0;
    for (int id = 0; id < ncomponents; ++id)
        if (storageclass(k.settings.tag(id)) == tag_preset)
            k.settings.set(id, presets[n].values[static_cast<size_t>(i++)]);
    k.chain.shift.shiftfrequency.store(presets[n].shift);
}

void presetstore(klangcore& k, int n, const std::string& name) {
    if (n < 0 || n > 6) return;
    presets[n].values.clear();
    for (int id = 0; id < ncomponents; ++id)
        if (storageclass(k.settings.tag(id)) == tag_preset)
            presets[n].values.push_back(k.settings.value(id));
    presets[n].shift = k.chain.shift.shiftfrequency.load();
    if (n > 0) presets[n].name = name.substr(0, 16);
}

std::string presetname(klangcore&, int n) {
    return n >= 0 && n <= 6 ? presets[n].name : std::string();
}

}  // namespace ks
