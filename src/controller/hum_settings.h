// The hum filter's parameters from the settings model.
#pragma once

#include "filters/hum_canceller.h"

namespace ks {

class SettingsModel;

HumParameters hum_parameters(const SettingsModel& s);

inline HumParameters parameters_for(const HumCanceller&, const SettingsModel& s, double) {
    return hum_parameters(s);
}

}  // namespace ks
