/*
 * Presents ALSA simple mixer elements of the card behind an open capture or playback device as the
 * destinations, source lines and controls of MixerDevice. open_mixer opens a control device once,
 * and scan then records which element is the master, the capture destination, the source selector
 * and each source line. Every later call names a card by its position in cards_, which only grows,
 * and names a line or control by an id packed from an element index. get_values and set_values
 * turn those ids back into ALSA calls, mapping volumes between 0..65535 and the element's own
 * range.
 */
#include "backends/alsa_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends/alsa_device.h"

namespace ks {

namespace {

// Control ids: element index * 8 + kind; line ids: element index * 2 + (capture side).
enum kind : uint32_t {
    playback_volume,
    playback_mute,
    capture_volume,
    capture_mute,
    capture_switch,
    selector
};

// The kinds run 0..5, so they fit below 8: element 3's capture_mute is 3*8+3 = 27, and 27/8 = 3
// with 27%8 = 3 decodes it again.
uint32_t control_id(int element, kind k) {
    return static_cast<uint32_t>(element) * 8 + k;
}
// Odd ids are the capture side: element 5 as a recording line is 11. line_info reads id%2 back
// both as the side and as the destination number (0 playback, 1 recording).
uint32_t line_id(int element, bool capture) {
    return static_cast<uint32_t>(element) * 2 + capture;
}

std::string element_name(snd_mixer_elem_t* e) {
    std::string n = snd_mixer_selem_get_name(e);
    // Index 0 keeps the bare name; "Mic" with index 1 becomes "Mic 1". list_texts matches selector
    // items against these names.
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
uint32_t to_mixer(long raw, long min, long max) {
    // An empty or inverted range reads as 0 rather than dividing by zero. Range 0..31, raw 16:
    // 16*65535/31 = 33824.52, rounded to 33825; the clamp catches raw values outside min..max.
    if (max <= min) return 0;
    const double v = std::nearbyint((raw - min) * 65535.0 / static_cast<double>(max - min));
    return static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0));
}

long to_element(uint32_t v, long min, long max) {
    // The inverse of to_mixer: 33825 on 0..31 gives 33825*31/65535 = 16.0002, so 16, the same step
    // it came from.
    return min +
           std::lround(std::min<uint32_t>(v, 65535) * static_cast<double>(max - min) / 65535.0);
}

}  // namespace

AlsaMixer::~AlsaMixer() {
    // Each Card owns its snd_mixer_t, and its element pointers last only as long as that handle.
    for (auto& c : cards_)
        if (c.handle != nullptr) snd_mixer_close(c.handle);
}

std::string AlsaMixer::control_name(int cardno, const std::string& pcm) const {
    // A real card is reached through "hw:N". For a plugin the name is cut at the first colon, so
    // "pulse:x" gives "pulse"; with no colon, npos keeps the whole name.
    if (cardno >= 0) return "hw:" + std::to_string(cardno);
    // A plugin device ("default", "pulse", "pipewire"): its control device of the same name.
    return pcm.substr(0, pcm.find(':'));
}

int AlsaMixer::open_mixer(const std::string& name) {
    if (name.empty()) return -1;
    // A control device that is already open is reused by name. Handling its pending events first
    // brings cached values up to date, and its index stays the same.
    for (size_t i = 0; i < cards_.size(); ++i) {
        if (cards_[i].name != name) continue;
        snd_mixer_handle_events(cards_[i].handle);
        return static_cast<int>(i);
    }
    snd_mixer_t* h = nullptr;
    if (snd_mixer_open(&h, 0) < 0) return -1;
    // If any of the three steps fails, the handle is closed, so no half-loaded Card enters cards_.
    if (snd_mixer_attach(h, name.c_str()) < 0 ||
        snd_mixer_selem_register(h, nullptr, nullptr) < 0 || snd_mixer_load(h) < 0) {
        snd_mixer_close(h);
        return -1;
    }
    Card c;
    c.name = name;
    c.handle = h;
    scan(c);
    cards_.push_back(std::move(c));
    return static_cast<int>(cards_.size() - 1);
}

void AlsaMixer::scan(Card& c) {
    // Only active elements get a position, and these positions are the element numbers inside
    // every id, so the list must not change after scan.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(c.handle); e != nullptr;
         e = snd_mixer_elem_next(e))
        if (snd_mixer_selem_is_active(e)) c.elements.push_back(e);
    const int n = static_cast<int>(c.elements.size());
    const auto named = [&](const char* want, bool (*ok)(snd_mixer_elem_t*)) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(snd_mixer_selem_get_name(c.elements[i]), want) == 0 &&
                ok(c.elements[i]))
                return i;
        return -1;
    };
    c.master = named("Master", playable);
    // This fallback runs only when no "Master" passes playable; a "Master" that has just a switch
    // still wins.
    for (int i = 0; i < n && c.master < 0; ++i)
        if (snd_mixer_selem_has_playback_volume(c.elements[i])) c.master = i;
    c.capture = named("Capture", recordable);
    for (int i = 0; i < n && c.capture < 0; ++i)
        if (snd_mixer_selem_has_capture_volume(c.elements[i])) c.capture = i;
    for (int i = 0; i < n; ++i) {
        snd_mixer_elem_t* e = c.elements[i];
        // Enumerated elements never become source lines. A later enumerated capture element
        // replaces the selector only when its name has "Source" and the current one's does not:
        // "Input Mode" followed by "Capture Source" picks the second.
        if (snd_mixer_selem_is_enumerated(e)) {
            // The recording source selector: an enumerated capture element, a "... Source"
            // one preferred.
            if (snd_mixer_selem_is_enum_capture(e) &&
                (c.selector < 0 || (std::strstr(snd_mixer_selem_get_name(c.elements[c.selector]),
                                                "Source") == nullptr &&
                                    std::strstr(snd_mixer_selem_get_name(e), "Source") != nullptr)))
                c.selector = i;
            continue;
        }
        // The destinations are kept out of their own lists, but one element may sit in both the
        // playback and the capture source lists.
        if (i != c.master && playable(e)) c.play_sources.push_back(i);
        if (i != c.capture && recordable(e)) c.cap_sources.push_back(i);
    }
}

AlsaMixer::Card* AlsaMixer::find(int mixer) {
    // The pointer stays valid only until the next open_mixer push_back, which may reallocate
    // cards_.
    if (mixer < 0 || mixer >= static_cast<int>(cards_.size())) return nullptr;
    return &cards_[static_cast<size_t>(mixer)];
}

int AlsaMixer::open_capture_mixer() {
    if (dev_.opened_capture().empty()) return -1;
    // The card number decides between "hw:N" and the plugin's own control name.
    return open_mixer(control_name(dev_.capture_card(), dev_.opened_capture()));
}

int AlsaMixer::open_playback_mixer() {
    if (dev_.opened_playback().empty()) return -1;
    return open_mixer(control_name(dev_.playback_card(), dev_.opened_playback()));
}

int AlsaMixer::controls(const Card& c, int element, bool capture, MixerControlInfo* out,
                        int max) const {
    snd_mixer_elem_t* e = c.elements[static_cast<size_t>(element)];
    int n = 0;
    // Entries past max are dropped silently, and the return value counts only those written.
    const auto add = [&](kind k, uint32_t type, const char* name, uint32_t items = 0) {
        if (n < max) out[n++] = {control_id(element, k), type, items, name};
    };
    if (!capture) {
        if (snd_mixer_selem_has_playback_volume(e)) add(playback_volume, ctl_volume, "Volume");
        if (snd_mixer_selem_has_playback_switch(e)) add(playback_mute, ctl_mute, "Mute");
        return n;
    }
    if (snd_mixer_selem_has_capture_volume(e)) add(capture_volume, ctl_volume, "Volume");
    if (element == c.capture) {
        if (snd_mixer_selem_has_capture_switch(e)) add(capture_mute, ctl_mute, "Mute");
        // The selector control carries the selector element's index, not this line's, so
        // get_values and set_values reach the enumerated element. A negative item count (an ALSA
        // error) becomes 0.
        if (c.selector >= 0 && n < max) {
            snd_mixer_elem_t* s = c.elements[static_cast<size_t>(c.selector)];
            const int items = snd_mixer_selem_get_enum_items(s);
            out[n++] = {control_id(c.selector, selector), ctl_mux,
                        static_cast<uint32_t>(std::max(items, 0)), element_name(s)};
        }
    } else if (snd_mixer_selem_has_capture_switch(e)) {
        add(capture_switch, ctl_boolean, "Capture");
    }
    return n;
}

MixerLineInfo AlsaMixer::line(const Card& c, int element, bool capture,
                              uint32_t destination) const {
    MixerLineInfo i;
    i.line_id = line_id(element, capture);
    i.destination = destination;
    // Only a destination reports connections: the number of its source lines.
    if (element == (capture ? c.capture : c.master))
        i.connections = static_cast<uint32_t>((capture ? c.cap_sources : c.play_sources).size());
    // A line has at most three controls, so eight slots always hold them all.
    MixerControlInfo tmp[8];
    i.controls = static_cast<uint32_t>(controls(c, element, capture, tmp, 8));
    i.name = element_name(c.elements[static_cast<size_t>(element)]);
    return i;
}

bool AlsaMixer::destination(int mixer, uint32_t component_type, MixerLineInfo& out) {
    const Card* c = find(mixer);
    if (c == nullptr) return false;
    // Speakers map to the master as destination 0 and wave-in to the capture element as
    // destination 1; a card lacking that element gives false.
    if (component_type == dst_speakers && c->master >= 0) {
        out = line(*c, c->master, false, 0);
        return true;
    }
    if (component_type == dst_wavein && c->capture >= 0) {
        out = line(*c, c->capture, true, 1);
        return true;
    }
    return false;
}

bool AlsaMixer::line_info(int mixer, uint32_t id, MixerLineInfo& out) {
    const Card* c = find(mixer);
    const int element = static_cast<int>(id / 2);
    if (c == nullptr || id == no_line || element >= static_cast<int>(c->elements.size()))
        return false;
    out = line(*c, element, id % 2 != 0, id % 2);
    return true;
}

bool AlsaMixer::source(int mixer, uint32_t destination, uint32_t index, MixerLineInfo& out) {
    const Card* c = find(mixer);
    // Destination 0 indexes play_sources and destination 1 indexes cap_sources; index 2 on
    // destination 1 gives cap_sources[2] as a capture line.
    if (c == nullptr || destination > 1) return false;
    const auto& list = destination == 0 ? c->play_sources : c->cap_sources;
    if (index >= list.size()) return false;
    out = line(*c, list[index], destination == 1, destination);
    return true;
}

int AlsaMixer::line_controls(int mixer, uint32_t id, MixerControlInfo* out, int max) {
    const Card* c = find(mixer);
    const int element = static_cast<int>(id / 2);
    if (c == nullptr || id == no_line || element >= static_cast<int>(c->elements.size())) return 0;
    return controls(*c, element, id % 2 != 0, out, max);
}

int AlsaMixer::list_texts(int mixer, uint32_t id, MixerItem* out, int max) {
    const Card* c = find(mixer);
    const int element = static_cast<int>(id / 8);
    // Only selector ids have item texts; any other kind yields 0 items.
    if (c == nullptr || id % 8 != selector || element >= static_cast<int>(c->elements.size()))
        return 0;
    snd_mixer_elem_t* e = c->elements[static_cast<size_t>(element)];
    const int items = snd_mixer_selem_get_enum_items(e);
    int n = 0;
    for (int i = 0; i < items && n < max; ++i) {
        char text[64] = {};
        // Names longer than 63 bytes are cut, and the zeroed buffer keeps the text terminated.
        snd_mixer_selem_get_enum_item_name(e, static_cast<unsigned>(i), sizeof text, text);
        // The item stands for the recording source line of the same name, or of a name
        // that starts with it ("Mic" -> "Mic Boost"); none when the card has no such line.
        uint32_t param = no_line;
        // Pass 0 looks for an exact match and pass 1 for a prefix, so an exact name wins even when
        // a prefix match comes earlier in cap_sources.
        for (int pass = 0; pass < 2 && param == no_line; ++pass)
            for (int s : c->cap_sources) {
                const std::string name = element_name(c->elements[static_cast<size_t>(s)]);
                if (pass == 0 ? name == text : name.rfind(text, 0) == 0) {
                    param = line_id(s, true);
                    break;
                }
            }
        out[n++] = {param, text};
    }
    return n;
}

bool AlsaMixer::get_values(int mixer, uint32_t id, uint32_t items, uint32_t* values) {
    Card* c = find(mixer);
    const int element = static_cast<int>(id / 8);
    if (c == nullptr || element >= static_cast<int>(c->elements.size())) return false;
    // Pending events are handled first so that changes made by other programs show up; only the
    // front-left channel is read.
    snd_mixer_handle_events(c->handle);
    snd_mixer_elem_t* e = c->elements[static_cast<size_t>(element)];
    constexpr auto ch = SND_MIXER_SCHN_FRONT_LEFT;
    long raw = 0, min = 0, max = 0;
    int sw = 0;
    switch (static_cast<kind>(id % 8)) {
        case playback_volume:
            if (snd_mixer_selem_get_playback_volume(e, ch, &raw) < 0) return false;
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            values[0] = to_mixer(raw, min, max);
            return true;
        case capture_volume:
            if (snd_mixer_selem_get_capture_volume(e, ch, &raw) < 0) return false;
            snd_mixer_selem_get_capture_volume_range(e, &min, &max);
            values[0] = to_mixer(raw, min, max);
            return true;
        case playback_mute:
            if (snd_mixer_selem_get_playback_switch(e, ch, &sw) < 0) return false;
            // Mute is the inverse of the switch: a switch on (1) reads as mute 0.
            values[0] = sw == 0;
            return true;
        case capture_mute:
        case capture_switch:
            if (snd_mixer_selem_get_capture_switch(e, ch, &sw) < 0) return false;
            // The same capture switch reads as mute on the recording destination and as an on flag
            // on a source line.
            values[0] = id % 8 == capture_mute ? sw == 0 : sw != 0;
            return true;
        case selector: {
            unsigned item = 0;
            if (snd_mixer_selem_get_enum_item(e, ch, &item) < 0) return false;
            // The caller must give room for max(1, items) flags; the current item gets 1. If the
            // item lies beyond that count, all flags stay 0.
            for (uint32_t i = 0; i < std::max<uint32_t>(1, items); ++i) values[i] = i == item;
            return true;
        }
    }
    return false;
}

bool AlsaMixer::set_values(int mixer, uint32_t id, uint32_t items, const uint32_t* values) {
    Card* c = find(mixer);
    const int element = static_cast<int>(id / 8);
    if (c == nullptr || element >= static_cast<int>(c->elements.size())) return false;
    snd_mixer_elem_t* e = c->elements[static_cast<size_t>(element)];
    long min = 0, max = 0;
    switch (static_cast<kind>(id % 8)) {
        case playback_volume:
            snd_mixer_selem_get_playback_volume_range(e, &min, &max);
            // The _all setters give every channel one value, so any left/right difference is
            // flattened.
            return snd_mixer_selem_set_playback_volume_all(e, to_element(values[0], min, max)) >= 0;
        case capture_volume:
            snd_mixer_selem_get_capture_volume_range(e, &min, &max);
            return snd_mixer_selem_set_capture_volume_all(e, to_element(values[0], min, max)) >= 0;
        case playback_mute:
            return snd_mixer_selem_set_playback_switch_all(e, values[0] == 0) >= 0;
        case capture_mute:
            return snd_mixer_selem_set_capture_switch_all(e, values[0] == 0) >= 0;
        case capture_switch:
            return snd_mixer_selem_set_capture_switch_all(e, values[0] != 0) >= 0;
        case selector: {
            const uint32_t n = std::max<uint32_t>(1, items);
            // The first nonzero flag picks the item; if every flag is zero, false is returned and
            // nothing changes.
            const uint32_t* one =
                std::find_if(values, values + n, [](uint32_t v) { return v != 0; });
            if (one == values + n) return false;
            const auto item = static_cast<unsigned>(one - values);
            bool ok = false;
            // Each channel id is tried, and success on any one counts, since an element fails for
            // channels it lacks.
            for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch)
                ok |= snd_mixer_selem_set_enum_item(
                          e, static_cast<snd_mixer_selem_channel_id_t>(ch), item) >= 0;
            return ok;
        }
    }
    return false;
}

}  // namespace ks
