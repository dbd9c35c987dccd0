/*
 * Connects the dialog's mixer controls to a MixerDevice in both directions. open_mixers opens the
 * capture and playback mixers and finds each group's destination line; show_group reads that
 * line's controls, shows it in the master view, lists the sources into the name table and combo
 * box, and shows the first source. Views read through get_control and write through set_control,
 * and showing keeps a view's own filling from being written back. The name table is scratch space
 * that line_controls, source_lines and list_items each overwrite. DspOffSwitches saves, swaps in
 * and restores a source line's three switches around DSPoff.
 */
#include "controller/mixer_control.h"

#include <algorithm>
#include <cmath>

#include "controller/program_core.h"
#include "settings/control_table.h"

namespace ks {

namespace {

// Size of the stack arrays the device fills; a line with more controls, or a selector with more
// items, is read only up to this many.
constexpr int max_list = 20;  // controls, items and source lines read at a time
// One of ten volume bar steps; ten steps reach 65530, just under 65535.
constexpr uint32_t volume_step = 6553;

std::string cut(const std::string& s) {
    // Names are cut to name_length characters before they enter the name table.
    return s.substr(0, name_length);
}

}  // namespace

// ---- Views -----------------------------------------------------------------------------

void MixerView::show(MixerControl& m) {
    SettingsModel& s = m.settings;
    const MixerViewControls& c = controls;
    // While showing is set, apply returns at once, so the controls set here are not written back
    // to the mixer.
    m.showing = true;
    s.set_enabled(c.volume, false);
    s.set_caption(c.mute, "mute");
    s.set_caption(c.switch1, "control1");
    s.set_caption(c.switch2, "control2");
    s.set_enabled(c.mute, false);
    s.set_enabled(c.switch1, false);
    s.set_enabled(c.switch2, false);
    if (line->volume.present) {
        s.set_enabled(c.volume, true);
        const double v = m.get_control(*line, line->volume);
        // The bar is inverted, position 0 being loudest: 65535 gives 10.0 and position 0, 32768
        // gives about 5.0 and position 5.
        s.set(c.volume, 10 - static_cast<int>(std::nearbyint(v / volume_step)));
    }
    // The mute, switch 1 and switch 2 boxes take their captions from name slots 0, 1 and 2, which
    // line_controls fills.
    const auto box = [&](int id, const ControlSlot& slot, int name) {
        if (!slot.present) return;
        s.set_enabled(id, true);
        s.set_caption(id, m.name_table[static_cast<size_t>(name)]);
        s.set(id, m.get_control(*line, slot) != 0 ? 1 : 0);
    };
    box(c.mute, line->mute, 0);
    box(c.switch1, line->switch1, 1);
    box(c.switch2, line->switch2, 2);
    m.showing = false;
}

void MixerView::apply(MixerControl& m) {
    if (m.showing) return;
    const SettingsModel& s = m.settings;
    const MixerViewControls& c = controls;
    if (line->volume.present)
        m.set_control(*line, line->volume,
                      static_cast<uint32_t>(10 - s.pos(c.volume)) * volume_step);
    // Each present switch is written, 1 when checked and 0 otherwise, whether or not its mixer
    // value changed.
    if (line->mute.present) m.set_control(*line, line->mute, s.checked(c.mute) ? 1 : 0);
    if (line->switch1.present) m.set_control(*line, line->switch1, s.checked(c.switch1) ? 1 : 0);
    if (line->switch2.present) m.set_control(*line, line->switch2, s.checked(c.switch2) ? 1 : 0);
}

// ---- DSP-off store -----------------------------------------------------------------------

namespace {

// This order (mute, switch 1, switch 2) is the index order of the normal and dsp_off arrays.
std::array<const ControlSlot*, 3> switches(const MixerLine& r) {
    return {&r.mute, &r.switch1, &r.switch2};
}

}  // namespace

void DspOffSwitches::save_dsp_off(MixerControl& m) {
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i]->present) dsp_off[i] = m.get_control(line, *c[i]);
}

void DspOffSwitches::enter_dsp_off(MixerControl& m) {
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i) {
        if (!c[i]->present) continue;
        // The current value is saved into normal before the DSPoff value is written, so
        // leave_dsp_off can put it back.
        normal[i] = m.get_control(line, *c[i]);
        m.set_control(line, *c[i], dsp_off[i]);
        // kept is set only when at least one switch exists, so a line without switches leaves
        // nothing to restore.
        kept = true;
    }
}

void DspOffSwitches::leave_dsp_off(MixerControl& m) {
    // Only states that entering kept are restored: values never read must not be written.
    if (!kept) return;
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i]->present) m.set_control(line, *c[i], normal[i]);
    // Cleared afterwards, so a second leave without an enter between writes nothing.
    kept = false;
}

// ---- Mixer lines -------------------------------------------------------------------------

MixerControl::MixerControl(SettingsModel& s) : settings(s) {
    init_mixer_views();
}

void MixerControl::init_mixer_views() {
    for (MixerGroup* g : {&input, &output}) {
        // Each view keeps a pointer to its own group's line; the DSPoff store starts empty.
        g->master_view = MixerView(g->controls.master_view, &g->master);
        g->source_view = MixerView(g->controls.source_view, &g->source);
        g->dsp_off = DspOffSwitches{};
    }
}

MixerView* MixerControl::view(int number) {
    for (MixerGroup* g : {&input, &output}) {
        // The numbers come from the group control tables: output master 1, input master 2, output
        // source 3, input source 4.
        if (g->controls.master_view.number == number) return &g->master_view;
        if (g->controls.source_view.number == number) return &g->source_view;
    }
    return nullptr;
}

void MixerControl::open_mixers() {
    // Without a device both mixers are -1, and find_line then gives the master lines no line.
    const int rec = device_ != nullptr ? device_->open_capture_mixer() : -1;
    const int play = device_ != nullptr ? device_->open_playback_mixer() : -1;
    // Output pairs with the playback mixer and input with the capture mixer; the source line gets
    // only its mixer here, its id comes from show_source.
    for (auto [g, mixer] : {std::pair{&output, play}, std::pair{&input, rec}}) {
        g->master.mixer = mixer;
        g->master.component_type = g->controls.destination_type;
        find_line(g->master);
        g->sources.mixer = mixer;
        g->sources.component_type = g->controls.destination_type;
        g->source.mixer = mixer;
    }
}

void MixerControl::show_group(MixerGroup& g) {
    open_mixers();
    // Order matters: the master view shows the names line_controls just wrote, and list_sources
    // then overwrites the name table with source names before they are copied into the combo box.
    line_controls(g.master);
    g.master_view.show(*this);
    list_sources(g.sources);
    // The source combo box lists the names list_sources left in the name table.
    std::vector<std::string> names(name_table.begin(),
                                   name_table.begin() + std::max(0, g.sources.count));
    settings.set_items(g.controls.source, std::move(names));
    settings.set(g.controls.source, 0, Origin::code);
    show_source(g, 0);
}

void MixerControl::show_source(MixerGroup& g, int index) {
    select_source(g.sources, index);
    // With no sources select_source returns early, so the source line gets no_line and
    // line_controls leaves every control absent.
    g.source.line_id = g.sources.count > 0 ? g.sources.selected : no_line;
    line_controls(g.source);
    g.source_view.show(*this);
}

void MixerControl::find_line(MixerLine& r) {
    MixerLineInfo info;
    // A destination the mixer lacks leaves no line, not the id of another mixer's line.
    r.line_id = device_ != nullptr && device_->destination(r.mixer, r.component_type, info)
                    ? info.line_id
                    : no_line;
}

void MixerControl::line_controls(MixerLine& r) {
    // Every slot is cleared first, so a control the line no longer has keeps no stale id.
    r.mute.present = r.volume.present = r.switch1.present = r.switch2.present = false;
    if (device_ == nullptr || r.line_id == no_line) return;
    MixerLineInfo info;
    if (!device_->line_info(r.mixer, r.line_id, info)) return;
    std::array<MixerControlInfo, max_list> c;
    const int n = device_->line_controls(r.mixer, r.line_id, c.data(),
                                         std::min<int>(max_list, static_cast<int>(info.controls)));
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const ControlSlot slot{c[i].id, c[i].type, c[i].items, true};
        // A later control of the same type replaces an earlier one; only the first two switches
        // fill switch1 and switch2, but every switch's name is stored while name slots remain.
        if (c[i].type == ctl_mute) {
            r.mute = slot;
            name_table[0] = cut(c[i].name);
        } else if (c[i].type == ctl_volume) {
            r.volume = slot;
        } else if ((c[i].type & ctl_classmask) == ctl_classswitch) {
            if (k == 0) r.switch1 = slot;
            if (k == 1) r.switch2 = slot;
            if (1 + k < name_table_size) name_table[static_cast<size_t>(1 + k)] = cut(c[i].name);
            ++k;
        }
    }
}

void MixerControl::list_sources(SourceList& l) {
    l.items.clear();
    l.count = 0;
    l.has_list_control = false;
    l.list_control = {};
    MixerLineInfo destination;
    if (device_ == nullptr || !device_->destination(l.mixer, l.component_type, destination)) return;
    l.destination = destination.destination;
    // Without a selector, count starts as the destination's connection count, the number of source
    // indices to try.
    l.count = static_cast<int>(destination.connections);
    std::array<MixerControlInfo, max_list> c;
    const int n =
        device_->line_controls(l.mixer, destination.line_id, c.data(),
                               std::min<int>(max_list, static_cast<int>(destination.controls)));
    bool found = false;
    // If there are several list controls, the last one wins.
    for (int i = 0; i < n; ++i) {
        if ((c[i].type & ctl_classmask) != ctl_classlist) continue;
        l.list_control = {c[i].id, c[i].type, c[i].items, true};
        l.count = static_cast<int>(c[i].items);
        found = true;
    }
    // A selector makes its item names the choices; otherwise the source lines with at least one
    // control are listed.
    if (found)
        list_items(l);
    else
        source_lines(l);
}

void MixerControl::source_lines(SourceList& l) {
    l.has_list_control = false;
    l.items.clear();
    int k = 0;
    for (int s = 0; s < l.count && k < name_table_size; ++s) {
        MixerLineInfo info;
        if (!device_->source(l.mixer, l.destination, static_cast<uint32_t>(s), info)) continue;
        // Lines without controls are skipped, so items and name slots stay packed: entry k is the
        // k-th usable line, not source index s.
        if (info.controls == 0) continue;
        l.items.push_back(info.line_id);
        name_table[static_cast<size_t>(k)] = cut(info.name);
        ++k;
    }
    // count becomes the number of lines listed, which can be fewer than the connections.
    l.count = k;
}

void MixerControl::list_items(SourceList& l) {
    l.has_list_control = true;
    l.items.clear();
    std::array<MixerItem, max_list> t;
    const int n =
        device_->list_texts(l.mixer, l.list_control.id, t.data(),
                            std::min<int>(max_list, static_cast<int>(l.list_control.items)));
    for (int i = 0; i < n; ++i) {
        // Each entry keeps the item's param as its line id.
        l.items.push_back(t[i].param);
        name_table[static_cast<size_t>(i)] = cut(t[i].name);
    }
    l.count = n;
}

void MixerControl::select_source(SourceList& l, int index) {
    if (l.count <= 0) return;
    // An out-of-range index is clamped: index 7 with 3 entries selects entry 2.
    index = std::clamp(index, 0, l.count - 1);
    l.selected = l.items[static_cast<size_t>(index)];
    if (!l.has_list_control || device_ == nullptr) return;
    // One value per item of the selector: the chosen one 1, the others 0.
    std::vector<uint32_t> v(std::max<uint32_t>(1, l.list_control.items), 0);
    if (static_cast<size_t>(index) < v.size()) v[static_cast<size_t>(index)] = 1;
    device_->set_values(l.mixer, l.list_control.id, l.list_control.items, v.data());
}

uint32_t MixerControl::get_control(const MixerLine& r, const ControlSlot& c) {
    if (device_ == nullptr) return 0;
    // The buffer always holds at least one value, so a simple control with items 0 still has v[0];
    // only the first value is returned, and 0 if the read fails.
    std::vector<uint32_t> v(std::max<uint32_t>(1, c.items), 0);
    device_->get_values(r.mixer, c.id, c.items, v.data());
    return v[0];
}

void MixerControl::set_control(const MixerLine& r, const ControlSlot& c, uint32_t value) {
    if (device_ == nullptr) return;
    // Every item gets the same value.
    std::vector<uint32_t> v(std::max<uint32_t>(1, c.items), value);
    device_->set_values(r.mixer, c.id, c.items, v.data());
}

// ---- The change handler ------------------------------------------------------------------

namespace {

// A mixer without source lines (PipeWire or PulseAudio through ALSA, many USB cards, no mixer
// at all) cannot send the receiver to the speakers for DSPoff; the program then plays the
// input itself, so that the listener can compare.
void update_bypass_plays(ProgramCore& k, StreamEngine& engine) {
    const MixerControl& m = k.mixer();
    // The program plays the input itself only when neither group has a source line.
    const bool plays = m.input.source.line_id == no_line && m.output.source.line_id == no_line;
    // exchange returns the previous value, so the gains are recomputed only when the state flips.
    if (engine.bypass_plays.exchange(plays) != plays) update_output_gains(k);
}

}  // namespace

void update_output_gains(ProgramCore& k) {
    // Both levels come from track bar positions converted by output_gain and click_gain;
    // update_gains then applies them.
    k.engine_.set_levels(output_gain(k.settings_.pos(output_attenuation)),
                         click_gain(k.settings_.pos(click_volume)));
    k.engine_.update_gains();
}

void mixer_changed(ProgramCore& k, int sender) {
    if (!k.settings_.ready()) return;
    MixerControl& m = k.mixer_;
    // Senders outside the component range get tag 0; the masked tag selects a view, and view
    // returns nullptr when no view has that number.
    const int tag = sender >= 0 && sender < component_count ? k.settings_.tag(sender) : 0;
    const int view = tag & tag_mixerview;
    // The sender's view is applied before the cases below reopen devices or reread groups.
    if (MixerView* v = m.view(view)) v->apply(m);
    update_output_gains(k);

    switch (sender) {
        case input_device:
            // Only a capture device change reopens the devices; an output device change just
            // rereads the output group.
            k.reopen_devices();
            m.show_group(m.input);
            break;
        case output_device:
            m.show_group(m.output);
            break;
        case reset_audio:
            k.reopen_devices();
            break;
        case output_source:
            m.show_source(m.output, k.settings_.item_index(output_source));
            break;
        case input_source:
            m.show_source(m.input, k.settings_.item_index(input_source));
            break;
        case keep_dsp_off_switches:
            for (MixerGroup* g : {&m.input, &m.output}) {
                DspOffSwitches& save = g->dsp_off;
                // Moving to another source line drops kept normal states, so leaving DSPoff cannot
                // write them onto the new line.
                if (save.line.mixer != g->source.mixer || save.line.line_id != g->source.line_id)
                    save.kept = false;  // kept states of another line must not land here
                save.line = g->source;
                // The current switch states become the ones to swap in when DSPoff is entered.
                save.save_dsp_off(m);
            }
            break;
        default:
            break;
    }
    // Run after every change, since a device or source change can add or remove source lines.
    update_bypass_plays(k, k.engine_);
}

void bypass_changed(ProgramCore& k) {
    if (!k.settings_.ready()) return;
    MixerControl& m = k.mixer_;
    update_output_gains(k);
    for (MixerGroup* g : {&m.input, &m.output}) {
        // The one bypass flag picks enter or leave for both groups alike.
        if (k.chain_.bypass.load())
            g->dsp_off.enter_dsp_off(m);
        else
            g->dsp_off.leave_dsp_off(m);
    }
    update_bypass_plays(k, k.engine_);
}

void fill_device_lists(ProgramCore& k) {
    k.engine_.read_device_names();
    const auto& t = k.engine_.name_table;
    const int input_count = k.engine_.input_device_count;
    const int output_count = k.engine_.output_device_count;
    // The engine's name table holds capture names first, then playback names: with 3 inputs and 2
    // outputs, entries 0..2 go to input_device and 3..4 to output_device.
    k.settings_.set_items(input_device,
                          std::vector<std::string>(t.begin(), t.begin() + input_count));
    k.settings_.set_items(
        output_device,
        std::vector<std::string>(t.begin() + input_count, t.begin() + input_count + output_count));
    k.settings_.set(input_device, 0, Origin::code);
    k.settings_.set(output_device, 0, Origin::code);
}

}  // namespace ks
