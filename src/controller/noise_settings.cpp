/*
 * Reads the noise reduction's settings into one NoiseParameters value: three check boxes, plus the
 * gate level's position passed through gate_level_dbfs.
 */
#include "controller/noise_settings.h"

#include "settings/control_table.h"
#include "settings/settings_model.h"

namespace ks {

NoiseParameters noise_parameters(const SettingsModel& s) {
    return NoiseParameters{
        .adaptive_on = s.checked(noise_adaptive_on),
        .gate_on = s.checked(noise_gate_on),
        .gate_auto = s.checked(noise_gate_auto_on),
        .gate_level_dbfs = gate_level_dbfs(s.pos(noise_gate_level)),
    };
}

}  // namespace ks
