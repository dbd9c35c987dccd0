// Mixer control: the sound card's mixer lines shown on the dialog's "Eingang" and "Ausgang"
// groups, and the DSP-off states. Main thread only.
#pragma once

namespace ks {

class klangcore;

class tmixercontrol {
  public:
};

// The change handler of the mixer controls; also recomputes the gains and restarts the
// engine when the device list or "Reset" asks for it.
void mixerupdate(klangcore& k, int sender);

// Sender value for mixerupdate from the main window (the DSPoff button).
constexpr int sender_mainwindow = -2;

}  // namespace ks
