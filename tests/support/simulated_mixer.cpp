/*
 * Keeps a mixer topology in flat vectors that the builders only append to: a line's id is its
 * index in lines_ plus 100, a control's id is its index in controls_ plus 5000, and each mixer has
 * a list of its destination line ids. The query overrides look up lines and controls by these ids
 * and answer only when the object belongs to the mixer handle asked about. Values change through
 * set_value, which logs nothing, or through set_values, which appends each write to `writes`.
 */
#include "support/simulated_mixer.h"

#include <algorithm>
#include <stdexcept>

namespace ks {

namespace {
// Ids start apart so that a line id never passes for a control id by accident.
constexpr uint32_t first_line = 100;
// Example: the third line added gets id 102, the first control 5000.
constexpr uint32_t first_control = 5000;
}  // namespace

int SimulatedMixer::add_mixer() {
    destinations_.emplace_back();
    // Handles count from 0, and destinations_ gains an empty list at the same index.
    return mixers_++;
}

uint32_t SimulatedMixer::add_destination(int mixer, uint32_t component_type, std::string name) {
    Line l;
    l.id = first_line + static_cast<uint32_t>(lines_.size());
    l.mixer = mixer;
    l.component_type = component_type;
    l.name = std::move(name);
    lines_.push_back(l);
    // std::out_of_range is thrown for a mixer that was never added.
    destinations_.at(static_cast<size_t>(mixer)).push_back(l.id);
    return l.id;
}

uint32_t SimulatedMixer::add_source(int mixer, uint32_t destination, std::string name) {
    Line l;
    l.id = first_line + static_cast<uint32_t>(lines_.size());
    l.mixer = mixer;
    l.name = std::move(name);
    lines_.push_back(l);
    // `destination` is a line id here. The source gets component_type 0 and is not put into
    // destinations_, so destination() never returns it.
    lines_.at(destination - first_line).sources.push_back(l.id);
    return l.id;
}

uint32_t SimulatedMixer::add_control(uint32_t line_id, uint32_t type, std::string name,
                                     uint32_t value) {
    Control c;
    c.id = first_control + static_cast<uint32_t>(controls_.size());
    c.type = type;
    c.name = std::move(name);
    c.values = {value};
    Line& l = lines_.at(line_id - first_line);
    l.controls.push_back(c.id);
    controls_.push_back(c);
    // Recording the mixer beside each control lets find_control check the handle without going
    // through the control's line.
    control_mixer_.push_back(l.mixer);
    return c.id;
}

uint32_t SimulatedMixer::add_list(uint32_t line_id, std::string name,
                                  const std::vector<std::pair<uint32_t, std::string>>& items) {
    const uint32_t id = add_control(line_id, ctl_mux, std::move(name));
    Control& c = controls_.back();
    // One value per item, and at least one: three items give {0, 0, 0}, no items give {0}.
    c.values.assign(std::max<size_t>(1, items.size()), 0);
    for (const auto& [param, text] : items) c.texts.push_back({param, text});
    return id;
}

uint32_t SimulatedMixer::value(uint32_t control_id, size_t i) const {
    return controls_.at(control_id - first_control).values.at(i);
}

const std::vector<uint32_t>& SimulatedMixer::values(uint32_t control_id) const {
    return controls_.at(control_id - first_control).values;
}

void SimulatedMixer::set_value(uint32_t control_id, uint32_t v) {
    // Writes only the first value and is not logged in `writes`.
    controls_.at(control_id - first_control).values.at(0) = v;
}

int SimulatedMixer::open_capture_mixer() {
    ++opens;
    // Returns whatever handle the test set, -1 unless it was changed.
    return capture_mixer;
}

int SimulatedMixer::open_playback_mixer() {
    ++opens;
    return playback_mixer;
}

const SimulatedMixer::Line* SimulatedMixer::find_line(int mixer, uint32_t id) const {
    // The lower check comes first because the unsigned subtraction would otherwise wrap. A line of
    // another mixer counts as absent.
    if (id < first_line || id - first_line >= lines_.size()) return nullptr;
    const Line& l = lines_[id - first_line];
    return l.mixer == mixer ? &l : nullptr;
}

SimulatedMixer::Control* SimulatedMixer::find_control(int mixer, uint32_t id) {
    if (id < first_control || id - first_control >= controls_.size()) return nullptr;
    return control_mixer_[id - first_control] == mixer ? &controls_[id - first_control] : nullptr;
}

MixerLineInfo SimulatedMixer::info(const Line& l, uint32_t destination) const {
    MixerLineInfo i;
    i.line_id = l.id;
    i.destination = destination;
    i.connections = static_cast<uint32_t>(l.sources.size());
    i.controls = static_cast<uint32_t>(l.controls.size());
    i.name = l.name;
    return i;
}

bool SimulatedMixer::destination(int mixer, uint32_t component_type, MixerLineInfo& out) {
    if (mixer < 0 || mixer >= mixers_) return false;
    const auto& d = destinations_[static_cast<size_t>(mixer)];
    // i is the destination's index within this mixer and becomes MixerLineInfo::destination. The
    // first line with the component type wins.
    for (uint32_t i = 0; i < d.size(); ++i) {
        const Line& l = lines_[d[i] - first_line];
        if (l.component_type == component_type) {
            out = info(l, i);
            return true;
        }
    }
    return false;
}

bool SimulatedMixer::line_info(int mixer, uint32_t line_id, MixerLineInfo& out) {
    const Line* l = find_line(mixer, line_id);
    if (l == nullptr) return false;
    // Any line, a destination or a source, is reported with destination 0.
    out = info(*l, 0);
    return true;
}

bool SimulatedMixer::source(int mixer, uint32_t destination, uint32_t index, MixerLineInfo& out) {
    if (mixer < 0 || mixer >= mixers_) return false;
    const auto& d = destinations_[static_cast<size_t>(mixer)];
    // `destination` is an index into the mixer's destinations here, not a line id.
    if (destination >= d.size()) return false;
    const Line& dl = lines_[d[destination] - first_line];
    if (index >= dl.sources.size()) return false;
    out = info(lines_[dl.sources[index] - first_line], destination);
    return true;
}

int SimulatedMixer::line_controls(int mixer, uint32_t line_id, MixerControlInfo* out, int max) {
    const Line* l = find_line(mixer, line_id);
    if (l == nullptr) return 0;
    int n = 0;
    for (uint32_t id : l->controls) {
        if (n >= max) break;
        const Control& c = controls_[id - first_control];
        // The third field is the item count, 0 for a control without items.
        out[n++] = {c.id, c.type, static_cast<uint32_t>(c.texts.size()), c.name};
    }
    return n;
}

int SimulatedMixer::list_texts(int mixer, uint32_t control_id, MixerItem* out, int max) {
    const Control* c = find_control(mixer, control_id);
    if (c == nullptr) return 0;
    int n = 0;
    for (const auto& t : c->texts) {
        if (n >= max) break;
        out[n++] = t;
    }
    return n;
}

bool SimulatedMixer::get_values(int mixer, uint32_t control_id, uint32_t items, uint32_t* values) {
    const Control* c = find_control(mixer, control_id);
    if (c == nullptr) return false;
    // Copies max(1, items) values, capped at the control's count: items 0 on a plain control
    // copies 1, and items 5 on a three-item list copies 3.
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, items), c->values.size());
    std::copy_n(c->values.begin(), n, values);
    return true;
}

bool SimulatedMixer::set_values(int mixer, uint32_t control_id, uint32_t items,
                                const uint32_t* values) {
    Control* c = find_control(mixer, control_id);
    if (c == nullptr) return false;
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, items), c->values.size());
    std::copy_n(values, n, c->values.begin());
    // The log holds only the n values actually stored.
    writes.emplace_back(control_id, std::vector<uint32_t>(values, values + n));
    return true;
}

}  // namespace ks
