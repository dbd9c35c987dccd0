// Mixer control: the sound card's mixer lines shown on the dialog's "Eingang" and "Ausgang"
// groups (four mixer views), the recording and playback source lists, and the switch states
// kept for DSP-off. It works on the settings model's controls (positions, check states,
// captions, enabled states, combo box items), so the dialog only shows them.
//
// Threading: main thread only. The audio thread is touched only through the engine's
// update_gains, stop_audio and start_audio.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mixer_device.h"
#include "audio/stream_engine.h"

namespace ks {

class ProgramCore;
class SettingsModel;
class MixerControl;

// One control of a mixer line.
struct ControlSlot {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t items = 0;  // items of a list control, 0 for a simple one
    bool present = false;
};

// A mixer line: a destination or a source line, with the controls the views use.
struct MixerLine {
    int mixer = -1;
    uint32_t line_id = no_line;
    uint32_t component_type = 0;
    ControlSlot mute, volume, switch1, switch2;
};

// The source lines of a destination, or the items of its source selector.
class SourceList {
  public:
    int mixer = -1;
    uint32_t destination = 0;
    std::vector<uint32_t> items;  // line ids, one per entry
    int count = 0;
    uint32_t component_type = 0;
    ControlSlot list_control;
    uint32_t selected = no_line;
    bool has_list_control = false;
};

// A mixer view: one mixer line shown on a volume track bar and three check boxes.
class MixerView {
  public:
    MixerView() = default;
    MixerView(int volume, int mute, int switch1, int switch2, MixerLine* line)
        : volume(volume), mute(mute), switch1(switch1), switch2(switch2), line(line) {}

    // Mixer values onto the dialog's controls; writes nothing back to the mixer.
    void show(MixerControl& m);
    // The dialog's controls onto the mixer (every present control of the line).
    void apply(MixerControl& m);

    int volume = -1, mute = -1, switch1 = -1, switch2 = -1;  // component ids
    MixerLine* line = nullptr;
};

// The switch states of a source line kept for DSP-off (mute, switch 1, switch 2).
class DspOffSwitches {
  public:
    void save_dsp_off(MixerControl& m);
    void enter_dsp_off(MixerControl& m);
    void leave_dsp_off(MixerControl& m);

    MixerLine line;
    std::array<uint32_t, 3> normal{};
    std::array<uint32_t, 3> dsp_off{};
    bool kept = false;  // normal values taken by enter_dsp_off and not yet restored
};

class MixerControl {
  public:
    MixerControl(SettingsModel& s, std::array<std::string, name_table_size>& names);
    MixerControl(const MixerControl&) = delete;
    MixerControl& operator=(const MixerControl&) = delete;

    // The mixer to use; nullptr (the start) means none: every view stays disabled.
    void set_device(MixerDevice* d) { device_ = d; }
    MixerDevice* device() const { return device_; }

    void init_mixer_views();
    void open_mixers();
    void find_line(MixerLine& r);
    void line_controls(MixerLine& r);
    void list_sources(SourceList& l);
    void source_lines(SourceList& l);
    void list_items(SourceList& l);
    void select_source(SourceList& l, int index);
    uint32_t get_control(const MixerLine& r, const ControlSlot& c);
    void set_control(const MixerLine& r, const ControlSlot& c, uint32_t value);

    SettingsModel& settings;
    std::array<std::string, name_table_size>& name_table;

    MixerLine output_line, input_line, output_source, input_source;
    SourceList output_source_list, input_source_list;
    std::array<MixerView, 4> views;       // mixer views 1..4
    std::array<DspOffSwitches, 2> saves;  // 0: input source, 1: output source
    bool showing = false;

  private:
    MixerDevice* device_ = nullptr;
};

// The change handler of the mixer controls; also recomputes the gains and restarts the
// engine when the capture device list or "Reset" asks for it.
void mixer_changed(ProgramCore& k, int sender);

// Reads the sound devices into the engine's name table and lists them in input_device
// (capture) and output_device (playback), entry 0 chosen. The one way the device lists are
// filled: the dialog at its start, the live tool and the tests all call it.
void fill_device_lists(ProgramCore& k);

// Sender value for mixer_changed from the main window (the DSPoff button).
constexpr int sender_mainwindow = -2;

}  // namespace ks
