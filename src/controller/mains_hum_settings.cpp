/*
 * Reads the mains hum remover's and the automatic notch's parameters from the settings model's
 * extended values.
 */
#include "controller/mains_hum_settings.h"

#include "settings/settings_model.h"

namespace ks {

MainsHumParameters mains_hum_parameters(const SettingsModel& s) {
    // The choice's items: off, auto, 50 Hz, 60 Hz.
    const int item = s.extended.value(mains_hum_mode);
    // Item 2 picks 50 Hz and item 3 60 Hz; off (0) and auto (1) both map to automatic, and off is
    // told apart by the on flag.
    const MainsFrequency mains = item == 2   ? MainsFrequency::hz_50
                                 : item == 3 ? MainsFrequency::hz_60
                                             : MainsFrequency::automatic;
    return MainsHumParameters{
        .on = item > 0,
        .mains = mains,
        .highest_harmonic_hz = static_cast<double>(s.extended.value(mains_hum_top_hz))};
}

AutomaticNotchParameters automatic_notch_parameters(const SettingsModel& s) {
    // The steady time is stored in milliseconds: 1500 becomes 1.5 seconds.
    return AutomaticNotchParameters{
        .on = s.extended.on(auto_notch_on),
        .steady_seconds = s.extended.value(auto_notch_steady_ms) / 1000.0,
        .width_hz = static_cast<double>(s.extended.value(auto_notch_width_hz))};
}

}  // namespace ks
