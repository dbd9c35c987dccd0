// Mixer control: the sound card's mixer lines shown on the dialog's "Eingang" and "Ausgang"
// groups (four mixer views), the recording and playback source lists, and the switch states
// kept for DSP-off. It works on the settings model's controls (positions, check states,
// captions, enabled states, combo box items), so the dialog only shows them.
//
// Threading: main thread only. The audio thread is touched only through the engine's
// gainupdate, wavestop and wavestart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mixerdevice.h"
#include "audio/waveiounit.h"

namespace ks {

class klangcore;
class tsettings;
class tmixercontrol;

// One control of a mixer line.
struct tcontrolslot {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t items = 0;  // items of a list control, 0 for a simple one
    bool present = false;
};

// A mixer line: a destination or a source line, with the controls the views use.
struct tmixerline {
    int mixer = -1;
    uint32_t lineid = noline;
    uint32_t componenttype = 0;
    tcontrolslot mute, volume, switch1, switch2;
};

// The source lines of a destination, or the items of its source selector.
class tmuxlist {
  public:
    int mixer = -1;
    uint32_t destination = 0;
    std::vector<uint32_t> items;  // line ids, one per entry
    int count = 0;
    uint32_t componenttype = 0;
    tcontrolslot listcontrol;
    uint32_t selected = noline;
    bool haslistcontrol = false;
};

// A mixer view: one mixer line shown on a volume track bar and three check boxes.
class tmixvisu {
  public:
    tmixvisu() = default;
    tmixvisu(int volume, int mute, int switch1, int switch2, tmixerline* line)
        : volume(volume), mute(mute), switch1(switch1), switch2(switch2), line(line) {}

    // Mixer values onto the dialog's controls; writes nothing back to the mixer.
    void show(tmixercontrol& m);
    // The dialog's controls onto the mixer (every present control of the line).
    void apply(tmixercontrol& m);

    int volume = -1, mute = -1, switch1 = -1, switch2 = -1;  // component ids
    tmixerline* line = nullptr;
};

// The switch states of a source line kept for DSP-off (mute, switch 1, switch 2).
class tmixsave {
  public:
    void savedspoff(tmixercontrol& m);
    void enterdspoff(tmixercontrol& m);
    void leavedspoff(tmixercontrol& m);

    tmixerline line;
    std::array<uint32_t, 3> normal{};
    std::array<uint32_t, 3> dspoff{};
    bool kept = false;  // normal values taken by enterdspoff and not yet restored
};

class tmixercontrol {
  public:
    tmixercontrol(tsettings& s, std::array<std::string, nametablesize>& names);
    tmixercontrol(const tmixercontrol&) = delete;
    tmixercontrol& operator=(const tmixercontrol&) = delete;

    // The mixer to use; nullptr (the start) means none: every view stays disabled.
    void setdevice(tmixerdevice* d) { device_ = d; }
    tmixerdevice* device() const { return device_; }

    void mixviewsinit();
    void mixeropen();
    void findline(tmixerline& r);
    void linecontrols(tmixerline& r);
    void listsources(tmuxlist& l);
    void sourcelines(tmuxlist& l);
    void listitems(tmuxlist& l);
    void selectsource(tmuxlist& l, int index);
    uint32_t getcontrol(const tmixerline& r, const tcontrolslot& c);
    void setcontrol(const tmixerline& r, const tcontrolslot& c, uint32_t value);

    tsettings& settings;
    std::array<std::string, nametablesize>& nametable;

    tmixerline outputline, inputline, outputsource, inputsource;
    tmuxlist outputsourcelist, inputsourcelist;
    std::array<tmixvisu, 4> views;  // mixer views 1..4
    std::array<tmixsave, 2> saves;  // 0: input source, 1: output source
    bool showing = false;

  private:
    tmixerdevice* device_ = nullptr;
};

// The change handler of the mixer controls; also recomputes the gains and restarts the
// engine when the capture device list or "Reset" asks for it.
void mixerupdate(klangcore& k, int sender);

// Reads the sound devices into the name table and lists them in ComboBox1 (capture) and
// ComboBox2 (playback), entry 0 chosen.
void devicelists(klangcore& k);

// Sender value for mixerupdate from the main window (the DSPoff button).
constexpr int sender_mainwindow = -2;

}  // namespace ks
