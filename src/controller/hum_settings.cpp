#include "controller/hum_settings.h"

#include "settings/settings_model.h"

namespace ks {

HumParameters hum_parameters(const SettingsModel& s) {
    // The radio group's items: "aus", "50 Hz", "60 Hz", "feste Freq", "freilaufend".
    const int item = s.item_index(hum_mode);
    const HumMode mode = item <= 0   ? HumMode::off
                         : item == 1 ? HumMode::mains_50
                         : item == 2 ? HumMode::mains_60
                         : item == 3 ? HumMode::fixed
                                     : HumMode::free_running;
    return HumParameters{.mode = mode, .frequency_hz = static_cast<double>(s.pos(hum_hz))};
}

}  // namespace ks
