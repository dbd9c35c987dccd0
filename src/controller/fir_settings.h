// The FIR filter bank's parameters as the dialog's controls set them, and the handlers of
// the FIR page's "abs. Bandbreite" boxes.
#pragma once

#include "filters/fir_filter_bank.h"

namespace ks {

class SettingsModel;
class ProgramCore;

// The "Ordnung" bar gives the length, a band's width bar the half-width relative to the
// centre or absolute with its "abs. Bandbreite" box (see the control table).
FirParameters fir_parameters(const SettingsModel& s);

// Sets the width bars fir_band1_width and fir_band2_width to the range and scale labels their
// "abs. Bandbreite" boxes call for, both at position 10. Main thread.
void update_fir_width_scales(SettingsModel& s);

// Handler of the "abs. Bandbreite" boxes: width ranges and scales, then the FIR redesign.
void update_fir_width_mode(ProgramCore& k, int sender);

inline FirParameters parameters_for(const FirFilterBank&, const SettingsModel& s, double) {
    return fir_parameters(s);
}

}  // namespace ks
