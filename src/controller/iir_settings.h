// The IIR filter bank's parameters as the dialog's controls set them.
#pragma once

#include "filters/iir_filter_bank.h"

namespace ks {

class SettingsModel;

IirParameters iir_parameters(const SettingsModel& s);

}  // namespace ks
