// The tone filter's parameters from the settings model.
#pragma once

#include "filters/tone_remover.h"

namespace ks {

class SettingsModel;

ToneParameters tone_parameters(const SettingsModel& s);

inline ToneParameters parameters_for(const ToneRemover&, const SettingsModel& s, double) {
    return tone_parameters(s);
}

}  // namespace ks
