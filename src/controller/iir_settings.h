// The IIR filter bank's parameters as the dialog's controls set them.
#pragma once

#include "filters/iir_filter_bank.h"

namespace ks {

class SettingsModel;

IirParameters iir_parameters(const SettingsModel& s);

inline IirParameters parameters_for(const IirFilterBank&, const SettingsModel& s, double) {
    return iir_parameters(s);
}

}  // namespace ks
