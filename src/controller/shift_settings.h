// The frequency shifter's parameters, and the handlers that change the shift.
#pragma once

#include "filters/frequency_shifter.h"

namespace ks {

class SettingsModel;
class ProgramCore;

ShiftParameters shift_parameters(const SettingsModel& s, double shift_hz);

// Sets the shift (limited to -4000..4000 Hz) and hands it to the shifter at once, so that
// the next block is shifted by it. Main thread; takes the chain lock briefly.
void set_shift_frequency(ProgramCore& k, double hz);

// The handler of the three up/down button pairs: steps the shift by the clicked control's
// Tag (0: 1000 Hz, 1: 10 Hz, 2: 0.1 Hz) up (dir +1) or down (dir -1), in exact tenths, and
// redraws the status values while they show the shift. Main thread.
void step_shift(ProgramCore& k, int sender, int dir);

inline ShiftParameters parameters_for(const FrequencyShifter&, const SettingsModel& s,
                                      double shift_hz) {
    return shift_parameters(s, shift_hz);
}

}  // namespace ks
