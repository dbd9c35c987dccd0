/*
 * Connects the settings to a sound device's mixer. tmixercontrol finds the playback and capture
 * destination lines and their sources, reads each line's mute, volume and up to two switch
 * controls, and writes their names into the name table it shares with the engine. tmixvisu copies
 * a line's controls into four components and back, and tmixsave keeps switch states for DSP-off.
 * mixerupdate drives all of this for each sender, and devicelists fills the device boxes. Without
 * a device, lines get no controls, reads give 0 and writes are skipped.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>

#include "audio/klangcore.h"

namespace ks {

namespace {

constexpr int maxlist = 20;  // controls, items and source lines read at a time
// Ten trackbar steps of 6553 each: position 0 writes 65530 to the device and position 10 writes 0.
constexpr uint32_t volumestep = 6553;

// Names are cut to namelength characters before they enter the name table.
std::string cut(const std::string& s) {
    return s.substr(0, namelength);
}

}  // namespace

// ---- Views -----------------------------------------------------------------------------

void tmixvisu::show(tmixercontrol& m) {
    tsettings& s = m.settings;
    // While showing is set, apply returns at once, so the component changes made here are not
    // written back to the device values just read.
    m.showing = true;
    // Every component starts disabled with a generic caption; only the controls the line has are
    // enabled below.
    s.setenabled(volume, false);
    s.setcaption(mute, "mute");
    s.setcaption(switch1, "control1");
    s.setcaption(switch2, "control2");
    s.setenabled(mute, false);
    s.setenabled(switch1, false);
    s.setenabled(switch2, false);
    if (line->volume.present) {
        s.setenabled(volume, true);
        const double v = m.getcontrol(*line, line->volume);
        // Inverse of apply's mapping, rounded to the nearest step: a device volume of 65535 gives
        // 10 - 10 = 0, and 0 gives position 10.
        s.set(volume, 10 - static_cast<int>(std::nearbyint(v / volumestep)));
    }
    // Name indices 0, 1 and 2 match where linecontrols stores the mute name and the two switch
    // names.
    const auto box = [&](int id, const tcontrolslot& c, int name) {
        if (!c.present) return;
        s.setenabled(id, true);
        s.setcaption(id, m.nametable[static_cast<size_t>(name)]);
        s.set(id, m.getcontrol(*line, c) != 0 ? 1 : 0);
    };
    box(mute, line->mute, 0);
    box(switch1, line->switch1, 1);
    box(switch2, line->switch2, 2);
    m.showing = false;
}

void tmixvisu::apply(tmixercontrol& m) {
    if (m.showing) return;
    const tsettings& s = m.settings;
    // Position 3, for example, writes (10 - 3) * 6553 = 45871.
    if (line->volume.present)
        m.setcontrol(*line, line->volume, static_cast<uint32_t>(10 - s.pos(volume)) * volumestep);
    if (line->mute.present) m.setcontrol(*line, line->mute, s.checked(mute) ? 1 : 0);
    if (line->switch1.present) m.setcontrol(*line, line->switch1, s.checked(switch1) ? 1 : 0);
    if (line->switch2.present) m.setcontrol(*line, line->switch2, s.checked(switch2) ? 1 : 0);
}

// ---- DSP-off store -----------------------------------------------------------------------

namespace {

// This fixed order of mute, switch1 and switch2 indexes both dspoff and normal.
std::array<const tcontrolslot*, 3> switches(const tmixerline& r) {
    return {&r.mute, &r.switch1, &r.switch2};
}

}  // namespace

// Records the current states of the present switches as the ones to use while DSP is off.
void tmixsave::savedspoff(tmixercontrol& m) {
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i]->present) dspoff[i] = m.getcontrol(line, *c[i]);
}

// Keeps each present switch's current state in normal before writing its DSP-off state; kept
// records that there is something to restore.
void tmixsave::enterdspoff(tmixercontrol& m) {
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i) {
        if (!c[i]->present) continue;
        normal[i] = m.getcontrol(line, *c[i]);
        m.setcontrol(line, *c[i], dspoff[i]);
        kept = true;
    }
}

void tmixsave::leavedspoff(tmixercontrol& m) {
    // Only states that entering kept are restored: values never read must not be written.
    if (!kept) return;
    const auto c = switches(line);
    for (size_t i = 0; i < c.size(); ++i)
        if (c[i]->present) m.setcontrol(line, *c[i], normal[i]);
    kept = false;
}

// ---- Mixer lines -------------------------------------------------------------------------

tmixercontrol::tmixercontrol(tsettings& s, std::array<std::string, nametablesize>& names)
    : settings(s), nametable(names) {
    mixviewsinit();
}

void tmixercontrol::mixviewsinit() {
    // Views 0 to 3 are the output line, input line, output source and input source; mixerupdate
    // maps a tag's view number 1 to 4 onto these.
    views[0] = tmixvisu(TrackBar13, CheckBox27, CheckBox23, CheckBox24, &outputline);
    views[1] = tmixvisu(TrackBar12, CheckBox29, CheckBox25, CheckBox26, &inputline);
    views[2] = tmixvisu(TrackBarwaveaus, CheckBox28, CheckBox21, CheckBox22, &outputsource);
    views[3] = tmixvisu(trackbareingang, CheckBox30, CheckBox17, CheckBox20, &inputsource);
    // Clearing the saves also drops any kept states.
    saves = {};
}

void tmixercontrol::mixeropen() {
    // Without a device, both mixer handles are -1.
    const int rec = device_ != nullptr ? device_->opencapturemixer() : -1;
    const int play = device_ != nullptr ? device_->openplaybackmixer() : -1;
    outputline.mixer = play;
    outputline.componenttype = dst_speakers;
    findline(outputline);
    inputline.mixer = rec;
    inputline.componenttype = dst_wavein;
    findline(inputline);
    // Each source list uses the same mixer and destination type as its line; listsources fills its
    // entries later.
    outputsourcelist.mixer = play;
    outputsourcelist.componenttype = dst_speakers;
    inputsourcelist.mixer = rec;
    inputsourcelist.componenttype = dst_wavein;
    // The source lines get only their mixer here; showsource sets their line ids.
    outputsource.mixer = play;
    inputsource.mixer = rec;
}

void tmixercontrol::findline(tmixerline& r) {
    tmixerlineinfo info;
    // A destination the mixer lacks leaves no line, not the id of another mixer's line.
    r.lineid = device_ != nullptr && device_->destination(r.mixer, r.componenttype, info)
                   ? info.lineid
                   : noline;
}

void tmixercontrol::linecontrols(tmixerline& r) {
    // Clears all four slots first, so a line without a control does not keep one from an earlier
    // line.
    r.mute.present = r.volume.present = r.switch1.present = r.switch2.present = false;
    if (device_ == nullptr || r.lineid == noline) return;
    tmixerlineinfo info;
    if (!device_->lineinfo(r.mixer, r.lineid, info)) return;
    std::array<tmixerctrlinfo, maxlist> c;
    // Asks for at most maxlist controls, even when the line reports more.
    const int n = device_->linecontrols(r.mixer, r.lineid, c.data(),
                                        std::min<int>(maxlist, static_cast<int>(info.controls)));
    // k counts switch-class controls. The first two fill switch1 and switch2, and their names go
    // to table slots 1 and up while they fit.
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const tcontrolslot slot{c[i].id, c[i].type, c[i].items, true};
        // Exact types are tested before the class test, so a control matching ctl_mute is never
        // counted as a switch.
        if (c[i].type == ctl_mute) {
            r.mute = slot;
            nametable[0] = cut(c[i].name);
        } else if (c[i].type == ctl_volume) {
            r.volume = slot;
        } else if ((c[i].type & ctl_classmask) == ctl_classswitch) {
            if (k == 0) r.switch1 = slot;
            if (k == 1) r.switch2 = slot;
            if (1 + k < nametablesize) nametable[static_cast<size_t>(1 + k)] = cut(c[i].name);
            ++k;
        }
    }
}

// Prefers a list-class control on the destination, whose items are the sources, and falls back to
// the destination's source lines.
void tmixercontrol::listsources(tmuxlist& l) {
    l.items.clear();
    l.count = 0;
    l.haslistcontrol = false;
    l.listcontrol = {};
    tmixerlineinfo dest;
    if (device_ == nullptr || !device_->destination(l.mixer, l.componenttype, dest)) return;
    l.destination = dest.destination;
    // count starts as the connection count and is replaced by a list control's item count when one
    // is found.
    l.count = static_cast<int>(dest.connections);
    std::array<tmixerctrlinfo, maxlist> c;
    const int n = device_->linecontrols(l.mixer, dest.lineid, c.data(),
                                        std::min<int>(maxlist, static_cast<int>(dest.controls)));
    bool found = false;
    // When several list controls exist, the last one read is kept.
    for (int i = 0; i < n; ++i) {
        if ((c[i].type & ctl_classmask) != ctl_classlist) continue;
        l.listcontrol = {c[i].id, c[i].type, c[i].items, true};
        l.count = static_cast<int>(c[i].items);
        found = true;
    }
    if (found)
        listitems(l);
    else
        sourcelines(l);
}

// Keeps only sources that have controls. With connections 0, 1 and 2 where 1 has none, items hold
// the line ids of 0 and 2 and count becomes 2. Names fill the table from slot 0 in step with
// items, and at most nametablesize sources are kept.
void tmixercontrol::sourcelines(tmuxlist& l) {
    l.haslistcontrol = false;
    l.items.clear();
    int k = 0;
    for (int s = 0; s < l.count && k < nametablesize; ++s) {
        tmixerlineinfo info;
        if (!device_->source(l.mixer, l.destination, static_cast<uint32_t>(s), info)) continue;
        if (info.controls == 0) continue;
        l.items.push_back(info.lineid);
        nametable[static_cast<size_t>(k)] = cut(info.name);
        ++k;
    }
    l.count = k;
}

// Items become the entries' param values, names go to the table in the same order, and count is
// the number of texts read.
void tmixercontrol::listitems(tmuxlist& l) {
    l.haslistcontrol = true;
    l.items.clear();
    std::array<tmixeritem, maxlist> t;
    const int n = device_->listtexts(l.mixer, l.listcontrol.id, t.data(),
                                     std::min<int>(maxlist, static_cast<int>(l.listcontrol.items)));
    for (int i = 0; i < n; ++i) {
        l.items.push_back(t[i].param);
        nametable[static_cast<size_t>(i)] = cut(t[i].name);
    }
    l.count = n;
}

void tmixercontrol::selectsource(tmuxlist& l, int index) {
    // An empty list selects nothing. Otherwise the index is clamped, so -1 picks the first item
    // and an index past the end picks the last.
    if (l.count <= 0) return;
    index = std::clamp(index, 0, l.count - 1);
    l.selected = l.items[static_cast<size_t>(index)];
    if (!l.haslistcontrol || device_ == nullptr) return;
    // One value per item of the selector: the chosen one 1, the others 0.
    std::vector<uint32_t> v(std::max<uint32_t>(1, l.listcontrol.items), 0);
    if (static_cast<size_t>(index) < v.size()) v[static_cast<size_t>(index)] = 1;
    device_->setvalues(l.mixer, l.listcontrol.id, l.listcontrol.items, v.data());
}

uint32_t tmixercontrol::getcontrol(const tmixerline& r, const tcontrolslot& c) {
    if (device_ == nullptr) return 0;
    // At least one value is allocated, so a control reporting 0 items still yields one; only the
    // first channel's value is returned.
    std::vector<uint32_t> v(std::max<uint32_t>(1, c.items), 0);
    device_->getvalues(r.mixer, c.id, c.items, v.data());
    return v[0];
}

void tmixercontrol::setcontrol(const tmixerline& r, const tcontrolslot& c, uint32_t value) {
    if (device_ == nullptr) return;
    // Writes the same value to every channel of the control.
    std::vector<uint32_t> v(std::max<uint32_t>(1, c.items), value);
    device_->setvalues(r.mixer, c.id, c.items, v.data());
}

// ---- The change handler ------------------------------------------------------------------

namespace {

// Refills a source combo box from the name table and selects its first entry.
void fillsources(klangcore& k, int combo, const tmuxlist& l) {
    // The engine's nametable is the table the mixer was built with, so it holds the names the last
    // listsources call wrote.
    std::vector<std::string> names(k.engine.nametable.begin(),
                                   k.engine.nametable.begin() + std::max(0, l.count));
    k.settings.setitems(combo, std::move(names));
    k.settings.set(combo, 0, origin::code);
}

// Shows the source chosen in a list: its line, its controls, its view.
void showsource(tmixercontrol& m, tmuxlist& l, tmixerline& src, int index, tmixvisu& view) {
    m.selectsource(l, index);
    // With no sources the line becomes noline, so linecontrols leaves it without controls and show
    // disables its components.
    src.lineid = l.count > 0 ? l.selected : noline;
    m.linecontrols(src);
    view.show(m);
}

void enginestart(klangcore& k) {
    // Stops the engine, then starts it with the chosen input, the chosen output and CheckBox1.
    k.engine.wavestop();
    k.engine.wavestart(k.settings.itemindex(ComboBox1), k.settings.itemindex(ComboBox2),
                       k.settings.checked(CheckBox1));
}

}  // namespace

void mixerupdate(klangcore& k, int sender) {
    if (!k.settings.ready()) return;
    tmixercontrol& m = k.mixer;
    // A sender outside 0 to ncomponents-1 counts as tag 0 and applies no view.
    const int tag = sender >= 0 && sender < ncomponents ? k.settings.tag(sender) : 0;
    // The tag's view bits give 1 to 4 for views 0 to 3; a value of 2, for example, applies the
    // input line's view.
    const int view = tag & tag_mixerview;
    if (view >= 1 && view <= 4) m.views[static_cast<size_t>(view - 1)].apply(m);
    // Gain is updated on every change, whatever the sender.
    k.engine.gainupdate();

    switch (sender) {
        case ComboBox1:
            // A new input device restarts the engine, reopens the mixers and shows the first input
            // source.
            enginestart(k);
            m.mixeropen();
            m.linecontrols(m.inputline);
            m.views[1].show(m);
            m.listsources(m.inputsourcelist);
            fillsources(k, ComboBoxmixereingang, m.inputsourcelist);
            showsource(m, m.inputsourcelist, m.inputsource, 0, m.views[3]);
            break;
        case ComboBox2:
            // A new output device reopens the mixers and refreshes only the output line and its
            // sources.
            m.mixeropen();
            m.linecontrols(m.outputline);
            m.views[0].show(m);
            m.listsources(m.outputsourcelist);
            fillsources(k, ComboBox3, m.outputsourcelist);
            showsource(m, m.outputsourcelist, m.outputsource, 0, m.views[2]);
            break;
        case Button1:
            enginestart(k);
            break;
        case ComboBox3:
            showsource(m, m.outputsourcelist, m.outputsource, k.settings.itemindex(ComboBox3),
                       m.views[2]);
            break;
        case ComboBoxmixereingang:
            showsource(m, m.inputsourcelist, m.inputsource,
                       k.settings.itemindex(ComboBoxmixereingang), m.views[3]);
            break;
        case Button2:
            // Button2 stores the current switch states of both source lines as their DSP-off
            // states.
            for (auto [save, src] : {std::pair{&m.saves[0], &m.inputsource},
                                     std::pair{&m.saves[1], &m.outputsource}}) {
                if (save->line.mixer != src->mixer || save->line.lineid != src->lineid)
                    save->kept = false;  // kept states of another line must not land here
                save->line = *src;
                save->savedspoff(m);
            }
            break;
        case sender_mainwindow:
            // Each save enters or leaves its DSP-off states according to chain.bypass.
            for (auto& save : m.saves) {
                if (k.chain.bypass.load())
                    save.enterdspoff(m);
                else
                    save.leavedspoff(m);
            }
            break;
        default:
            break;
    }
    // A mixer without source lines (PipeWire or PulseAudio through ALSA, many USB cards, no
    // mixer at all) cannot send the receiver to the speakers for DSPoff; the program then
    // plays the input itself, so that the listener can compare.
    const bool plays = m.inputsource.lineid == noline && m.outputsource.lineid == noline;
    // exchange returns the old value, so the gain is updated a second time only when the choice
    // changes.
    if (k.engine.bypassplays.exchange(plays) != plays) k.engine.gainupdate();
}

void devicelists(klangcore& k) {
    k.engine.wavedevices();
    // The table holds the input device names first, then the output names. With 2 inputs and 3
    // outputs, entries 0 to 1 fill ComboBox1 and entries 2 to 4 fill ComboBox2.
    const auto& t = k.engine.nametable;
    const int nin = k.engine.inputdevicecount;
    const int nout = k.engine.outputdevicecount;
    k.settings.setitems(ComboBox1, std::vector<std::string>(t.begin(), t.begin() + nin));
    k.settings.setitems(ComboBox2,
                        std::vector<std::string>(t.begin() + nin, t.begin() + nin + nout));
    // Both boxes start at their first device.
    k.settings.set(ComboBox1, 0, origin::code);
    k.settings.set(ComboBox2, 0, origin::code);
}

}  // namespace ks
