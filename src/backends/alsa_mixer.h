// The sound card mixer on Linux: ALSA's simple mixer elements of the card behind the open
// capture and playback devices ("default" included, which on a desktop is the PulseAudio or
// PipeWire plugin's mixer).
//
// How elements become lines and controls:
// - playback destination: the "Master" element (else the first one with a playback volume),
//   with its volume and its mute (the inverse of its playback switch);
// - recording destination: the "Capture" element (else the first one with a capture volume),
//   with its volume and mute, and the recording source selector where the card has an
//   enumerated capture-source element (a list control whose items point at the source lines
//   of the same names);
// - source lines: every other element with a playback (or capture) volume or switch; a
//   recording source's capture switch is its switch "Capture", so cards that pick the
//   recording source by per-line capture switches are served through the source list.
// Volumes map the element's range linearly onto 0..65535.
//
// Threading: main thread only.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "audio/mixer_device.h"

namespace ks {

class AlsaDevice;

class AlsaMixer : public MixerDevice {
  public:
    explicit AlsaMixer(AlsaDevice& dev) : dev_(dev) {}
    ~AlsaMixer() override;
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    // Opens the mixer of the control device `name` ("default", "hw:1", "pulse"...) or finds
    // it open already; -1 when it has none. A handle stays valid while the object lives.
    int open_mixer(const std::string& name);

    int open_capture_mixer() override;
    int open_playback_mixer() override;
    bool destination(int mixer, uint32_t component_type, MixerLineInfo& out) override;
    bool line_info(int mixer, uint32_t line_id, MixerLineInfo& out) override;
    bool source(int mixer, uint32_t destination, uint32_t index, MixerLineInfo& out) override;
    int line_controls(int mixer, uint32_t line_id, MixerControlInfo* out, int max) override;
    int list_texts(int mixer, uint32_t control_id, MixerItem* out, int max) override;
    bool get_values(int mixer, uint32_t control_id, uint32_t items, uint32_t* values) override;
    bool set_values(int mixer, uint32_t control_id, uint32_t items,
                    const uint32_t* values) override;

  private:
    struct Card {
        std::string name;
        snd_mixer_t* handle = nullptr;
        std::vector<snd_mixer_elem_t*> elements;
        int master = -1, capture = -1, selector = -1;  // element indices
        std::vector<int> play_sources, cap_sources;
    };
    Card* find(int mixer);
    void scan(Card& c);
    std::string control_name(int cardno, const std::string& pcm) const;
    MixerLineInfo line(const Card& c, int element, bool capture, uint32_t destination) const;
    int controls(const Card& c, int element, bool capture, MixerControlInfo* out, int max) const;

    AlsaDevice& dev_;
    std::vector<Card> cards_;
};

}  // namespace ks
