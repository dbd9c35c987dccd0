// Mixer control: the sound card's mixer lines shown on the dialog's "Eingang" and "Ausgang"
// groups (four mixer views), the recording and playback source lists, and the switch states
// kept for DSP-off. It works on the settings model's controls (positions, check states,
// captions, enabled states, combo box items), so the dialog only shows them.
//
// Threading: main thread only. The audio thread is touched only through the engine's
// set_levels and update_gains; the devices are reopened by the core.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/mixer_device.h"
#include "audio/stream_engine.h"
#include "settings/settings_model.h"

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

// The dialog's controls of one mixer view: a volume track bar and three check boxes. The
// number is the view's in the controls' Tags.
struct MixerViewControls {
    int number, volume, mute, switch1, switch2;
};

// The dialog's controls of one mixer group, "Eingang" or "Ausgang": the source list, the view
// of the destination line ("master") and the view of the source line chosen in the list.
struct MixerGroupControls {
    int source;
    uint32_t destination_type;
    MixerViewControls master_view, source_view;
};
constexpr MixerGroupControls input_group_controls{
    input_source,
    dst_wavein,
    {2, input_master_volume, input_master_mute, input_master_switch_1, input_master_switch_2},
    {4, input_source_volume, input_source_mute, input_source_switch_1, input_source_switch_2}};
constexpr MixerGroupControls output_group_controls{
    output_source,
    dst_speakers,
    {1, output_master_volume, output_master_mute, output_master_switch_1, output_master_switch_2},
    {3, output_source_volume, output_source_mute, output_source_switch_1, output_source_switch_2}};

// A mixer view: one mixer line shown on a volume track bar and three check boxes.
class MixerView {
  public:
    MixerView() = default;
    MixerView(const MixerViewControls& controls, MixerLine* line)
        : controls(controls), line(line) {}

    // Mixer values onto the dialog's controls; writes nothing back to the mixer.
    void show(MixerControl& m);
    // The dialog's controls onto the mixer (every present control of the line).
    void apply(MixerControl& m);

    MixerViewControls controls{};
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

// The mixer lines behind one group of the dialog: the input group uses the capture device's
// mixer, the output group the playback device's.
struct MixerGroup {
    explicit MixerGroup(const MixerGroupControls& c) : controls(c) {}

    const MixerGroupControls& controls;
    MixerLine master, source;
    SourceList sources;
    MixerView master_view, source_view;
    DspOffSwitches dsp_off;
};

class MixerControl {
  public:
    explicit MixerControl(SettingsModel& s);
    MixerControl(const MixerControl&) = delete;
    MixerControl& operator=(const MixerControl&) = delete;

    // The mixer to use; nullptr (the start) means none: every view stays disabled.
    void set_device(MixerDevice* d) { device_ = d; }
    MixerDevice* device() const { return device_; }

    void init_mixer_views();
    void open_mixers();
    // A group after its device changed: its mixer's lines, views and source list anew.
    void show_group(MixerGroup& g);
    // The source chosen in a group's list: its line, its controls, its view.
    void show_source(MixerGroup& g, int index);
    void find_line(MixerLine& r);
    void line_controls(MixerLine& r);
    void list_sources(SourceList& l);
    void source_lines(SourceList& l);
    void list_items(SourceList& l);
    void select_source(SourceList& l, int index);
    uint32_t get_control(const MixerLine& r, const ControlSlot& c);
    void set_control(const MixerLine& r, const ControlSlot& c, uint32_t value);

    SettingsModel& settings;
    // The names of the mixer's controls and source lines, as last read. Apart from the
    // engine's device names, which the "No sound" message shows.
    std::array<std::string, name_table_size> name_table;

    MixerGroup input{input_group_controls}, output{output_group_controls};
    // Mixer view 1..4 as the controls' Tags number them; nullptr for another number.
    MixerView* view(int number);

    bool showing = false;

  private:
    MixerDevice* device_ = nullptr;
};

// The change handler of the mixer controls; also recomputes the gains, and asks the core to
// reopen the devices when the capture device list or "Reset" changed.
void mixer_changed(ProgramCore& k, int sender);

// Reads the sound devices into the engine's name table and lists them in input_device
// (capture) and output_device (playback), entry 0 chosen. The one way the device lists are
// filled: the dialog at its start, the live tool and the tests all call it.
void fill_device_lists(ProgramCore& k);

// The volume and the key click from their track bars onto the engine, with mute and bypass.
void update_output_gains(ProgramCore& k);

// DSPoff turned on or off (the chain's bypass): the gains, and the source lines' switches
// that send the receiver past the program or back.
void bypass_changed(ProgramCore& k);

}  // namespace ks
