// The spectral noise reduction's parameters from the settings model.
#pragma once

#include "filters/spectral_noise_reduction.h"

namespace ks {

class SettingsModel;

SpectralNoiseParameters spectral_parameters(const SettingsModel& s);

}  // namespace ks
