#include "controller/noise_settings.h"

#include "settings/settings_model.h"

namespace ks {

NoiseParameters noise_parameters(const SettingsModel& s) {
    return NoiseParameters{
        .adaptive_on = s.checked(noise_adaptive_on),
        .gate_on = s.checked(noise_gate_on),
        .gate_auto = s.checked(noise_gate_auto_on),
        // The track bar runs 0..40: -40 dB at the left end, full scale at the right.
        .gate_level_dbfs = static_cast<double>(s.pos(noise_gate_level) - 40),
    };
}

}  // namespace ks
