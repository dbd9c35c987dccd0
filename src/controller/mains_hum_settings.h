// The mains hum remover's and the automatic notch's parameters from the settings model.
#pragma once

#include "filters/automatic_notch.h"
#include "filters/mains_hum_remover.h"

namespace ks {

class SettingsModel;

MainsHumParameters mains_hum_parameters(const SettingsModel& s);
AutomaticNotchParameters automatic_notch_parameters(const SettingsModel& s);

inline MainsHumParameters parameters_for(const MainsHumRemover&, const SettingsModel& s, double) {
    return mains_hum_parameters(s);
}
inline AutomaticNotchParameters parameters_for(const AutomaticNotch&, const SettingsModel& s,
                                               double) {
    return automatic_notch_parameters(s);
}

}  // namespace ks
