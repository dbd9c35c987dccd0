// The noise reduction's parameters from the settings model.
#pragma once

#include "filters/noise_reduction.h"

namespace ks {

class SettingsModel;

NoiseParameters noise_parameters(const SettingsModel& s);

inline NoiseParameters parameters_for(const NoiseReduction&, const SettingsModel& s, double) {
    return noise_parameters(s);
}

}  // namespace ks
