// The spectral noise reduction's parameters from the settings model.
#pragma once

#include "filters/spectral_noise_reduction.h"

namespace ks {

class SettingsModel;

SpectralNoiseParameters spectral_parameters(const SettingsModel& s);

inline SpectralNoiseParameters parameters_for(const SpectralNoiseReduction&, const SettingsModel& s,
                                              double) {
    return spectral_parameters(s);
}

}  // namespace ks
