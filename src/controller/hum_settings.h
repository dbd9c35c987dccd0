// The hum filter's parameters from the settings model.
#pragma once

#include "filters/hum_canceller.h"

namespace ks {

class SettingsModel;

HumParameters hum_parameters(const SettingsModel& s);

}  // namespace ks
