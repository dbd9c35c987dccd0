// The "config.dat" reader on arbitrary bytes. Besides crashes and sanitizer findings it
// checks that whatever a file holds, every control stays within its range, the shift within
// -4000..4000 Hz and the view state within its values, and that a file read and written
// again reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/klangcore.h"
#include "settings/inifile.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

klangcore& core() {
    static klangcore* k = [] {
        auto* c = new klangcore;
        c->settings.setitems(ComboBox1, {"in 0", "in 1"});
        c->settings.setitems(ComboBox2, {"out 0", "out 1", "out 2"});
        c->settings.setitems(ComboBoxmixereingang, {"Mic", "Line"});
        c->settings.setitems(ComboBox3, {"Wave"});
        return c;
    }();
    return *k;
}

void checkranges(const klangcore& k) {
    const tsettings& s = k.settings;
    for (int id = 0; id < tsettings::count; ++id) {
        const int v = s.value(id);
        switch (s.kind(id)) {
            case ckind::trackbar:
                check(v >= s.minimum(id) && v <= s.maximum(id));
                break;
            case ckind::checkbox:
                check(v == 0 || v == 1);
                break;
            case ckind::radiogroup:
            case ckind::combobox:
                check(v >= -1 && v < static_cast<int>(s.items(id).size()));
                break;
            default:
                break;
        }
    }
    const double hz = k.chain.shift.shiftfrequency.load();
    check(hz >= -4000.0 && hz <= 4000.0);
    const tviewrecord v = k.view.record();
    check(v.currentpreset >= 0 && v.currentpreset <= 6 && v.opentab >= 0 && v.opentab <= 3);
    check(v.viewmode >= 0 && v.viewmode <= 2 && v.filterview >= 0 && v.filterview <= 2);
    check(v.usercolour <= 0x00FFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    klangcore& k = core();
    const std::span<const uint8_t> file(data, size);
    const configstatus st = configdecode(k, tag_config, file);
    check(configdecode(k, tag_mixersel, file) == st);
    if (st != configstatus::ok) return 0;
    checkranges(k);
    for (int slot = 0; slot < presetslots; ++slot) {
        check(k.presets.name(slot).size() <= 3 * presetnamemax);
        presetrecall(k, slot);
        checkranges(k);
    }
    const auto again = configencode(k);
    check(configdecode(k, tag_config, again) == configstatus::ok);
    check(configencode(k) == again);
    return 0;
}
