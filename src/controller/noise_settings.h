// The noise reduction's parameters from the settings model.
#pragma once

#include "filters/noise_reduction.h"

namespace ks {

class SettingsModel;

NoiseParameters noise_parameters(const SettingsModel& s);

}  // namespace ks
