/*
 * Maps ALSA simple-mixer elements onto a model of destination lines, source lines and controls for
 * the devices the talsadevice in dev_ has open. opencapturemixer() or openplaybackmixer() must run
 * first: each opens, or reuses, the mixer of the device's control name and returns the index that
 * every later call takes as its mixer argument. scan() picks each card's playback master, its
 * capture destination and a recording-source selector, and lists the remaining elements as
 * sources. Line and control ids carry the element's position in card::elems, so getvalues() and
 * setvalues() decode the element and kind from the id alone, and volumes travel as 0..65535.
 */
#include "backends/alsamixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends/alsadevice.h"

namespace ks {

namespace {

// Control ids: element index * 8 + kind; line ids: element index * 2 + (capture side).
enum kind : uint32_t { pvol, pmute, cvol, cmute, cswitch, selector };

// Every kind is below 8, so ids never collide and decode as id / 8 and id % 8: element 3's capture
// volume is 3 * 8 + 2 = 26.
uint32_t controlid(int elem, kind k) {
    return static_cast<uint32_t>(elem) * 8 + k;
}
uint32_t lineid(int elem, bool capture) {
    return static_cast<uint32_t>(elem) * 2 + capture;
}

// Elements sharing a name differ by index, so index 1 of "Mic" becomes "Mic 1" while index 0 keeps
// the bare name.
std::string elemname(snd_mixer_elem_t* e) {
    std::string n = snd_mixer_selem_get_name(e);
    if (const unsigned i = snd_mixer_selem_get_index(e); i > 0) n += " " + std::to_string(i);
    return n;
}

bool playable(snd_mixer_elem_t* e) {
    return snd_mixer_selem_has_playback_volume(e) || snd_mixer_selem_has_playback_switch(e);
}

bool recordable(snd_mixer_elem_t* e) {
    return snd_mixer_selem_has_capture_volume(e) || snd_mixer_selem_has_capture_switch(e);
}

// 0..65535 onto the element's range and back, linearly.
uint32_t tomixer(long raw, long min, long max) {
    if (max <= min) return 0;
    const double v = std::nearbyint((raw - min) * 65535.0 / static_cast<double>(max - min));
    return static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0));
}

// The inverse of tomixer, with input above 65535 capped: 33825 on 0..31 gives 33825 * 31 / 65535 =
// 16.0002, which rounds back to 16. A range with min equal to max always yields min.
long toelem(uint32_t v, long min, long max) {
    return min +
           std::lround(std::min<uint32_t>(v, 65535) * static_cast<double>(max - min) / 65535.0);
}

}  // namespace

// Each card in cards_ owns its handle until the mixer is destroyed.
talsamixer::~talsamixer() {
    for (auto& c : cards_)
        if (c.handle != nullptr) snd_mixer_close(c.handle);
}

// A real card is reached through its hw control device. Any other name is cut at its first ':',
// and a name without one is used whole.
std::string talsamixer::ctlname(int cardno, const std::string& pcm) const {
    if (cardno >= 0) return "hw:" + std::to_string(cardno);
    // A plugin device ("default", "pulse", "pipewire"): its control device of the same name.
    return pcm.substr(0, pcm.find(':'));
}

// Mixers are cached by control name, so opening the same device twice returns the same index.
// Indexes stay valid because cards_ only grows.
int talsamixer::openmixer(const std::string& name) {
    if (name.empty()) return -1;
    for (size_t i = 0; i < cards_.size(); ++i) {
        if (cards_[i].name != name) continue;
        // Pulls in changes made by other programs since this mixer was last used.
        snd_mixer_handle_events(cards_[i].handle);
        return static_cast<int>(i);
    }
    snd_mixer_t* h = nullptr;
    if (snd_mixer_open(&h, 0) < 0) return -1;
    // On any failed step the half-set-up handle is closed and -1 is returned, so nothing is
    // cached.
    if (snd_mixer_attach(h, name.c_str()) < 0 ||
        snd_mixer_selem_register(h, nullptr, nullptr) < 0 || snd_mixer_load(h) < 0) {
        snd_mixer_close(h);
        return -1;
    }
    card c;
    c.name = name;
    c.handle = h;
    // Scanned once here; card::elems is never rebuilt, which keeps the element indexes inside
    // existing ids stable.
    scan(c);
    cards_.push_back(std::move(c));
    return static_cast<int>(cards_.size() - 1);
}

// Only active elements are kept, and their order in elems fixes every id this card hands out.
void talsamixer::scan(card& c) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(c.handle); e != nullptr;
         e = snd_mixer_elem_next(e))
        if (snd_mixer_selem_is_active(e)) c.elems.push_back(e);
    const int n = static_cast<int>(c.elems.size());
    const auto named = [&](const char* want, bool (*ok)(snd_mixer_elem_t*)) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(snd_mixer_selem_get_name(c.elems[i]), want) == 0 && ok(c.elems[i]))
                return i;
        return -1;
    };
    // The element named "Master" is used if it can play; otherwise the loop below takes the first
    // element with a playback volume. -1 remains when there is none.
    c.master = named("Master", playable);
    for (int i = 0; i < n && c.master < 0; ++i)
        if (snd_mixer_selem_has_playback_volume(c.elems[i])) c.master = i;
    c.capture = named("Capture", recordable);
    for (int i = 0; i < n && c.capture < 0; ++i)
        if (snd_mixer_selem_has_capture_volume(c.elems[i])) c.capture = i;
    // Enumerated elements are never sources. The first capture enum found becomes the selector and
    // is replaced only by a later one whose name contains "Source" when the current one lacks it,
    // so the first "Source" element wins.
    for (int i = 0; i < n; ++i) {
        snd_mixer_elem_t* e = c.elems[i];
        if (snd_mixer_selem_is_enumerated(e)) {
            // The recording source selector: an enumerated capture element, a "... Source"
            // one preferred.
            if (snd_mixer_selem_is_enum_capture(e) &&
                (c.selector < 0 ||
                 (std::strstr(snd_mixer_selem_get_name(c.elems[c.selector]), "Source") == nullptr &&
                  std::strstr(snd_mixer_selem_get_name(e), "Source") != nullptr)))
                c.selector = i;
            continue;
        }
        // An element may be both a playback source and a capture source; only the destination
        // element is left out of its own list.
        if (i != c.master && playable(e)) c.playsources.push_back(i);
        if (i != c.capture && recordable(e)) c.capsources.push_back(i);
    }
}

talsamixer::card* talsamixer::find(int mixer) {
    if (mixer < 0 || mixer >= static_cast<int>(cards_.size())) return nullptr;
    return &cards_[static_cast<size_t>(mixer)];
}

int talsamixer::opencapturemixer() {
    if (dev_.openedcapture().empty()) return -1;
    return openmixer(ctlname(dev_.capturecard(), dev_.openedcapture()));
}

int talsamixer::openplaybackmixer() {
    if (dev_.openedplayback().empty()) return -1;
    return openmixer(ctlname(dev_.playbackcard(), dev_.openedplayback()));
}

// Fills at most max entries and returns how many. The capture destination can carry up to three
// controls (volume, mute and selector), so the 8-entry buffer in line() always suffices.
int talsamixer::controls(const card& c, int elem, bool capture, tmixerctrlinfo* out,
                         int max) const {
    snd_mixer_elem_t* e = c.elems[static_cast<size_t>(elem)];
    int n = 0;
    const auto add = [&](kind k, uint32_t type, const char* name, uint32_t items = 0) {
        if (n < max) out[n++] = {controlid(elem, k), type, items, name};
    };
    if (!capture) {
        if (snd_mixer_selem_has_playback_volume(e)) add(pvol, ctl_volume, "Volume");
        if (snd_mixer_selem_has_playback_switch(e)) add(pmute, ctl_mute, "Mute");
        return n;
    }
    if (snd_mixer_selem_has_capture_volume(e)) add(cvol, ctl_volume, "Volume");
    if (elem == c.capture) {
        if (snd_mixer_selem_has_capture_switch(e)) add(cmute, ctl_mute, "Mute");
        if (c.selector >= 0 && n < max) {
            snd_mixer_elem_t* s = c.elems[static_cast<size_t>(c.selector)];
            const int items = snd_mixer_selem_get_enum_items(s);
            // The selector's control id uses the selector element's own index, not elem, so
            // getvalues(), setvalues() and listtexts() act on that element. A negative item count
            // from ALSA is reported as 0.
            out[n++] = {controlid(c.selector, selector), ctl_mux,
                        static_cast<uint32_t>(std::max(items, 0)), elemname(s)};
        }
    } else if (snd_mixer_selem_has_capture_switch(e)) {
        add(cswitch, ctl_boolean, "Capture");
    }
    return n;
}

tmixerlineinfo talsamixer::line(const card& c, int elem, bool capture, uint32_t destination) const {
    tmixerlineinfo i;
    i.lineid = lineid(elem, capture);
    i.destination = destination;
    // Only a destination line reports connections: its number of sources.
    if (elem == (capture ? c.capture : c.master))
        i.connections = static_cast<uint32_t>((capture ? c.capsources : c.playsources).size());
    tmixerctrlinfo tmp[8];
    i.controls = static_cast<uint32_t>(controls(c, elem, capture, tmp, 8));
    i.name = elemname(c.elems[static_cast<size_t>(elem)]);
    return i;
}

// Speakers map to the master as destination 0 and wave-in to the capture element as destination 1.
// The call fails when the card has no such element.
bool talsamixer::destination(int mixer, uint32_t componenttype, tmixerlineinfo& out) {
    const card* c = find(mixer);
    if (c == nullptr) return false;
    if (componenttype == dst_speakers && c->master >= 0) {
        out = line(*c, c->master, false, 0);
        return true;
    }
    if (componenttype == dst_wavein && c->capture >= 0) {
        out = line(*c, c->capture, true, 1);
        return true;
    }
    return false;
}

bool talsamixer::lineinfo(int mixer, uint32_t id, tmixerlineinfo& out) {
    const card* c = find(mixer);
    const int elem = static_cast<int>(id / 2);
    if (c == nullptr || id == noline || elem >= static_cast<int>(c->elems.size())) return false;
    // The capture bit of the id also serves as the destination number.
    out = line(*c, elem, id % 2 != 0, id % 2);
    return true;
}

bool talsamixer::source(int mixer, uint32_t destination, uint32_t index, tmixerlineinfo& out) {
    const card* c = find(mixer);
    // Destination 0 lists playback sources and 1 lists capture sources; anything else fails.
    if (c == nullptr || destination > 1) return false;
    const auto& list = destination == 0 ? c->playsources : c->capsources;
    if (index >= list.size()) return false;
    out = line(*c, list[index], destination == 1, destination);
    return true;
}

int talsamixer::linecontrols(int mixer, uint32_t id, tmixerctrlinfo* out, int max) {
    const card* c = find(mixer);
    const int elem = static_cast<int>(id / 2);
    if (c == nullptr || id == noline || elem >= static_cast<int>(c->elems.size())) return 0;
    return controls(*c, elem, id % 2 != 0, out, max);
}

// Answers only for a selector control id; any other id yields 0 items.
int talsamixer::listtexts(int mixer, uint32_t id, tmixeritem* out, int max) {
    const card* c = find(mixer);
    const int elem = static_cast<int>(id / 8);
    if (c == nullptr || id % 8 != selector || elem >= static_cast<int>(c->elems.size())) return 0;
    snd_mixer_elem_t* e = c->elems[static_cast<size_t>(elem)];
    const int items = snd_mixer_selem_get_enum_items(e);
    int n = 0;
    for (int i = 0; i < items && n < max; ++i) {
        char text[64] = {};
        snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof text, text);
        // The item stands for the recording source line of the same name, or of a name
        // that starts with it ("Mic" -> "Mic Boost"); none when the card has no such line.
        uint32_t param = noline;
        for (int pass = 0; pass < 2 && param == noline; ++pass)
            for (int s : c->capsources) {
                const std::string name = elemname(c->elems[static_cast<size_t>(s)]);
                // The first pass accepts only an exact name and the second a prefix, so an exact
                // match always beats a longer line that starts with the same text.
                if (pass == 0 ? name == text : name.rfind(text, 0) == 0) {
                    param = lineid(s, true);
                    break;
                }
            }
        // Every item is reported, including those that map to noline.
        out[n++] = {param, text};
    }
    return n;
}

bool talsamixer::getvalues(int mixer, uint32_t id, uint32_t items, uint32_t* values) {
    card* c = find(mixer);
    const int elem = static_cast<int>(id / 8);
    if (c == nullptr || elem >= static_cast<int>(c->elems.size())) return false;
    // Refreshes first, so a value changed outside this program is read fresh.
    snd_mixer_handle_events(c->handle);
    snd_mixer_elem_t* e = c->elems[static_cast<size_t>(elem)];
    // Only the front-left channel is read; other channels are assumed to match it.
    constexpr auto ch = SND_MIXER_SCHN_FRONT_LEFT;
    long raw = 0, min = 0, max = 0;
    int sw = 0;
    switch (static_cast<kind>(id % 8)) {
        case pvol:
            if (snd_mixer_selem_get_playback_volume(e, ch, &raw) < 0) return false;
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            values[0] = tomixer(raw, min, max);
            return true;
        case cvol:
            if (snd_mixer_selem_get_capture_volume(e, ch, &raw) < 0) return false;
            snd_mixer_selem_get_capture_volume_range(e, &min, &max);
            values[0] = tomixer(raw, min, max);
            return true;
        case pmute:
            if (snd_mixer_selem_get_playback_switch(e, ch, &sw) < 0) return false;
            // Mute reports 1 when the ALSA switch is off. The capture-side switch below reports
            // the switch as it is.
            values[0] = sw == 0;
            return true;
        case cmute:
        case cswitch:
            if (snd_mixer_selem_get_capture_switch(e, ch, &sw) < 0) return false;
            values[0] = id % 8 == cmute ? sw == 0 : sw != 0;
            return true;
        case selector: {
            unsigned item = 0;
            if (snd_mixer_selem_get_enum_item(e, ch, &item) < 0) return false;
            // Writes max(1, items) entries, with 1 at the current item: item 2 with items 4 gives
            // {0, 0, 1, 0}. The caller's array must hold that many.
            for (uint32_t i = 0; i < std::max<uint32_t>(1, items); ++i) values[i] = i == item;
            return true;
        }
    }
    return false;
}

bool talsamixer::setvalues(int mixer, uint32_t id, uint32_t items, const uint32_t* values) {
    card* c = find(mixer);
    const int elem = static_cast<int>(id / 8);
    if (c == nullptr || elem >= static_cast<int>(c->elems.size())) return false;
    snd_mixer_elem_t* e = c->elems[static_cast<size_t>(elem)];
    long min = 0, max = 0;
    switch (static_cast<kind>(id % 8)) {
        case pvol:
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            // The volume is set on every channel of the element.
            return snd_mixer_selem_set_playback_volume_all(e, toelem(values[0], min, max)) >= 0;
        case cvol:
            snd_mixer_selem_get_capture_volume_range(e, &min, &max);
            return snd_mixer_selem_set_capture_volume_all(e, toelem(values[0], min, max)) >= 0;
        case pmute:
            // A nonzero mute value turns the playback switch off.
            return snd_mixer_selem_set_playback_switch_all(e, values[0] == 0) >= 0;
        case cmute:
            return snd_mixer_selem_set_capture_switch_all(e, values[0] == 0) >= 0;
        case cswitch:
            return snd_mixer_selem_set_capture_switch_all(e, values[0] != 0) >= 0;
        case selector: {
            const uint32_t n = std::max<uint32_t>(1, items);
            // The first nonzero entry picks the item, so {0, 1, 0} selects item 1; an array of all
            // zeros fails.
            const uint32_t* one =
                std::find_if(values, values + n, [](uint32_t v) { return v != 0; });
            if (one == values + n) return false;
            const auto item = static_cast<unsigned>(one - values);
            bool ok = false;
            // Every channel id up to the last is tried, and the call succeeds if any channel
            // accepted the item, since an element may not have all of them.
            for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
                ok |= snd_mixer_selem_set_enum_item(
                          e, static_cast<snd_mixer_selem_channel_id_t>(ch), item) >= 0;
            return ok;
        }
    }
    return false;
}

}  // namespace ks
