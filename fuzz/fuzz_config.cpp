// The "config.dat" reader on arbitrary bytes. Besides crashes and sanitizer findings it
// checks that whatever a file holds, every control stays within its range, the shift within
// -4000..4000 Hz and the view state within its values, and that a file read and written
// again reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "controller/program_core.h"
#include "settings/config_file.h"

using namespace ks;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

ProgramCore& core() {
    static ProgramCore* k = [] {
        auto* c = new ProgramCore;
        c->set_control_items(input_device, {"in 0", "in 1"});
        c->set_control_items(output_device, {"out 0", "out 1", "out 2"});
        c->set_control_items(input_source, {"Mic", "Line"});
        c->set_control_items(output_source, {"Wave"});
        return c;
    }();
    return *k;
}

void check_ranges(const ProgramCore& k) {
    const SettingsModel& s = k.settings();
    for (int id = 0; id < SettingsModel::count; ++id) {
        const int v = s.value(id);
        switch (s.kind(id)) {
            case ComponentKind::trackbar:
                check(v >= s.minimum(id) && v <= s.maximum(id));
                break;
            case ComponentKind::checkbox:
                check(v == 0 || v == 1);
                break;
            case ComponentKind::radiogroup:
            case ComponentKind::combobox:
                check(v >= -1 && v < static_cast<int>(s.items(id).size()));
                break;
            default:
                break;
        }
    }
    const double hz = k.shift();
    check(hz >= -4000.0 && hz <= 4000.0);
    const ViewRecord v = k.view().record();
    check(v.current_preset >= 0 && v.current_preset <= 6 && v.open_tab >= 0 && v.open_tab <= 3);
    check(v.view_mode >= 0 && v.view_mode <= 2 && v.filter_view >= 0 && v.filter_view <= 2);
    check(v.user_colour <= 0x00FFFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ProgramCore& k = core();
    const std::span<const uint8_t> file(data, size);
    const ConfigStatus st = decode_config(k, tag_config, file);
    check(decode_config(k, tag_mixersel, file) == st);
    if (st != ConfigStatus::ok) return 0;
    check_ranges(k);
    for (int slot = 0; slot < preset_slots; ++slot) {
        check(k.presets().name(slot).size() <= 3 * preset_name_max);
        recall_preset(k, slot);
        check_ranges(k);
    }
    const auto again = encode_config(k);
    check(decode_config(k, tag_config, again) == ConfigStatus::ok);
    check(encode_config(k) == again);
    return 0;
}
