/*
 * Keeps an in-memory model of sound card mixers for tests. Lines and controls live in two flat
 * vectors, indexed by id minus firstline or firstcontrol, and each mixer keeps the ids of its
 * destination lines. The add calls build the model, and the device interface calls then look up
 * lines and controls by mixer and id. setvalues logs every write in `writes` for the test to
 * inspect.
 */
#include "audio/simmixer.h"

#include <algorithm>
#include <stdexcept>

namespace ks {

namespace {
// Ids start apart so that a line id never passes for a control id by accident.
constexpr uint32_t firstline = 100;
// The first line added gets id 100 and the first control 5000, whichever mixer they belong to.
constexpr uint32_t firstcontrol = 5000;
}  // namespace

// A mixer's index is its place in destinations_, so mixers are numbered 0, 1, 2 in the order of
// the calls.
int tsimmixer::addmixer() {
    destinations_.emplace_back();
    return mixers_++;
}

// Destinations and sources share one id sequence, so a destination added after two other lines
// gets 102. Its index within its mixer is its place in that mixer's list, which destination() and
// source() use.
uint32_t tsimmixer::adddestination(int mixer, uint32_t componenttype, std::string name) {
    line l;
    l.id = firstline + static_cast<uint32_t>(lines_.size());
    l.mixer = mixer;
    l.componenttype = componenttype;
    l.name = std::move(name);
    lines_.push_back(l);
    destinations_.at(static_cast<size_t>(mixer)).push_back(l.id);
    return l.id;
}

// Here destination is a line id, not an index, and lines_.at throws out_of_range for an id that
// was never handed out.
uint32_t tsimmixer::addsource(int mixer, uint32_t destination, std::string name) {
    line l;
    l.id = firstline + static_cast<uint32_t>(lines_.size());
    l.mixer = mixer;
    l.name = std::move(name);
    lines_.push_back(l);
    lines_.at(destination - firstline).sources.push_back(l.id);
    return l.id;
}

// The control takes its line's mixer, kept in controlmixer_ at the same index, so findcontrol
// rejects a control asked for on another mixer.
uint32_t tsimmixer::addcontrol(uint32_t lineid, uint32_t type, std::string name, uint32_t value) {
    control c;
    c.id = firstcontrol + static_cast<uint32_t>(controls_.size());
    c.type = type;
    c.name = std::move(name);
    c.values = {value};
    line& l = lines_.at(lineid - firstline);
    l.controls.push_back(c.id);
    controls_.push_back(c);
    controlmixer_.push_back(l.mixer);
    return c.id;
}

// A list control holds one value per item (at least one, all 0), and linecontrols reports its item
// count as texts.size().
uint32_t tsimmixer::addlist(uint32_t lineid, std::string name,
                            const std::vector<std::pair<uint32_t, std::string>>& items) {
    const uint32_t id = addcontrol(lineid, ctl_mux, std::move(name));
    control& c = controls_.back();
    c.values.assign(std::max<size_t>(1, items.size()), 0);
    for (const auto& [param, text] : items) c.texts.push_back({param, text});
    return id;
}

// These test accessors throw out_of_range for an unknown id or item, whereas the interface calls
// return false or 0.
uint32_t tsimmixer::value(uint32_t controlid, size_t i) const {
    return controls_.at(controlid - firstcontrol).values.at(i);
}

const std::vector<uint32_t>& tsimmixer::values(uint32_t controlid) const {
    return controls_.at(controlid - firstcontrol).values;
}

void tsimmixer::setvalue(uint32_t controlid, uint32_t v) {
    controls_.at(controlid - firstcontrol).values.at(0) = v;
}

int tsimmixer::opencapturemixer() {
    ++opens;
    return capturemixer;
}

int tsimmixer::openplaybackmixer() {
    ++opens;
    return playbackmixer;
}

const tsimmixer::line* tsimmixer::findline(int mixer, uint32_t id) const {
    // The first test keeps an id below the line range from wrapping round in the unsigned
    // subtraction. A line of another mixer counts as unknown.
    if (id < firstline || id - firstline >= lines_.size()) return nullptr;
    const line& l = lines_[id - firstline];
    return l.mixer == mixer ? &l : nullptr;
}

tsimmixer::control* tsimmixer::findcontrol(int mixer, uint32_t id) {
    if (id < firstcontrol || id - firstcontrol >= controls_.size()) return nullptr;
    return controlmixer_[id - firstcontrol] == mixer ? &controls_[id - firstcontrol] : nullptr;
}

tmixerlineinfo tsimmixer::info(const line& l, uint32_t destination) const {
    tmixerlineinfo i;
    i.lineid = l.id;
    i.destination = destination;
    i.connections = static_cast<uint32_t>(l.sources.size());
    i.controls = static_cast<uint32_t>(l.controls.size());
    i.name = l.name;
    return i;
}

bool tsimmixer::destination(int mixer, uint32_t componenttype, tmixerlineinfo& out) {
    if (mixer < 0 || mixer >= mixers_) return false;
    const auto& d = destinations_[static_cast<size_t>(mixer)];
    // The first destination with that component type wins, and i is its place in the mixer's list.
    for (uint32_t i = 0; i < d.size(); ++i) {
        const line& l = lines_[d[i] - firstline];
        if (l.componenttype == componenttype) {
            out = info(l, i);
            return true;
        }
    }
    return false;
}

bool tsimmixer::lineinfo(int mixer, uint32_t lineid, tmixerlineinfo& out) {
    const line* l = findline(mixer, lineid);
    if (l == nullptr) return false;
    // A line looked up by id carries no destination index, so 0 is reported.
    out = info(*l, 0);
    return true;
}

bool tsimmixer::source(int mixer, uint32_t destination, uint32_t index, tmixerlineinfo& out) {
    if (mixer < 0 || mixer >= mixers_) return false;
    const auto& d = destinations_[static_cast<size_t>(mixer)];
    if (destination >= d.size()) return false;
    const line& dl = lines_[d[destination] - firstline];
    if (index >= dl.sources.size()) return false;
    // The source reports its destination's index, for example 1 for a source of the mixer's second
    // destination.
    out = info(lines_[dl.sources[index] - firstline], destination);
    return true;
}

int tsimmixer::linecontrols(int mixer, uint32_t lineid, tmixerctrlinfo* out, int max) {
    const line* l = findline(mixer, lineid);
    if (l == nullptr) return 0;
    int n = 0;
    // Controls come in the order they were added to the line, and any beyond max are left out.
    for (uint32_t id : l->controls) {
        if (n >= max) break;
        const control& c = controls_[id - firstcontrol];
        out[n++] = {c.id, c.type, static_cast<uint32_t>(c.texts.size()), c.name};
    }
    return n;
}

int tsimmixer::listtexts(int mixer, uint32_t controlid, tmixeritem* out, int max) {
    const control* c = findcontrol(mixer, controlid);
    if (c == nullptr) return 0;
    int n = 0;
    for (const auto& t : c->texts) {
        if (n >= max) break;
        out[n++] = t;
    }
    return n;
}

bool tsimmixer::getvalues(int mixer, uint32_t controlid, uint32_t items, uint32_t* values) {
    const control* c = findcontrol(mixer, controlid);
    if (c == nullptr) return false;
    // At most the control's own values are copied: a simple control asked for 3 items copies just
    // 1.
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, items), c->values.size());
    std::copy_n(c->values.begin(), n, values);
    return true;
}

bool tsimmixer::setvalues(int mixer, uint32_t controlid, uint32_t items, const uint32_t* values) {
    control* c = findcontrol(mixer, controlid);
    if (c == nullptr) return false;
    const size_t n = std::min<size_t>(std::max<uint32_t>(1, items), c->values.size());
    std::copy_n(values, n, c->values.begin());
    // Every successful call is logged, even when the value is unchanged, so a test can check the
    // order and count of writes.
    writes.emplace_back(controlid, std::vector<uint32_t>(values, values + n));
    return true;
}

}  // namespace ks
