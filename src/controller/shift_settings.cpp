#include "controller/shift_settings.h"

#include <cmath>
#include <mutex>

#include "controller/program_core.h"
#include "settings/settings_model.h"

namespace ks {

ShiftParameters shift_parameters(const SettingsModel& s, double shift_hz) {
    return ShiftParameters{
        .on = s.checked(shift_on), .invert = s.checked(shift_invert_on), .shift_hz = shift_hz};
}

void set_shift_frequency(ProgramCore& k, double hz) {
    k.shift_hz_ = limit_shift(hz);
    // Before the settings are complete no stage has a design; the first full rebuild
    // takes the shift along.
    if (!k.settings_.ready()) return;
    k.chain_.stage<FrequencyShifter>().set_parameters(shift_parameters(k.settings_, k.shift_hz_));
    std::lock_guard<std::mutex> g(k.chain_.lock);
    k.chain_.stage<FrequencyShifter>().publish();
}

void step_shift(ProgramCore& k, int sender, int dir) {
    // Steps in tenths of a hertz, by the control's Tag.
    int step = 0;
    if (sender >= 0 && sender < SettingsModel::count) {
        switch (k.settings_.tag(sender)) {
            case 0:
                step = 10000;
                break;
            case 1:
                step = 100;
                break;
            case 2:
                step = 1;
                break;
            default:
                break;
        }
    }
    const int direction = dir > 0 ? 1 : dir < 0 ? -1 : 0;
    // nearbyint rounds halves to even in the default rounding mode; the tenths stay exact.
    set_shift_frequency(k, std::nearbyint(k.shift_hz_ * 10.0 + direction * step) / 10.0);
    if (k.view_.filter_view.load() == 2 && k.settings_.checked(shift_on))
        k.hooks().draw_status_values();
}

}  // namespace ks
