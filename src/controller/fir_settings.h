// The FIR filter bank's parameters as the dialog's controls set them, and the handlers of
// the FIR page's "abs. Bandbreite" boxes.
#pragma once

#include "filters/fir_filter_bank.h"

namespace ks {

class SettingsModel;
class ProgramCore;

// The "Ordnung" bar gives 2^position + 1 taps (17..513); a band's width bar is in per cent
// of the centre, or in steps of 10 Hz with its "abs. Bandbreite" box.
FirParameters fir_parameters(const SettingsModel& s);

// Sets the width bars fir_band1_width and fir_band2_width to the range and scale labels their
// "abs. Bandbreite" boxes call for, both at position 10. Main thread.
void update_fir_width_scales(SettingsModel& s);

// Handler of the "abs. Bandbreite" boxes: width ranges and scales, then the FIR redesign.
void update_fir_width_mode(ProgramCore& k, int sender);

}  // namespace ks
