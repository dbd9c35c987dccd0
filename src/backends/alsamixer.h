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

#include "audio/mixerdevice.h"

namespace ks {

class talsadevice;

class talsamixer : public tmixerdevice {
  public:
    explicit talsamixer(talsadevice& dev) : dev_(dev) {}
    ~talsamixer() override;
    talsamixer(const talsamixer&) = delete;
    talsamixer& operator=(const talsamixer&) = delete;

    // Opens the mixer of the control device `name` ("default", "hw:1", "pulse"...) or finds
    // it open already; -1 when it has none. A handle stays valid while the object lives.
    int openmixer(const std::string& name);

    int opencapturemixer() override;
    int openplaybackmixer() override;
    bool destination(int mixer, uint32_t componenttype, tmixerlineinfo& out) override;
    bool lineinfo(int mixer, uint32_t lineid, tmixerlineinfo& out) override;
    bool source(int mixer, uint32_t destination, uint32_t index, tmixerlineinfo& out) override;
    int linecontrols(int mixer, uint32_t lineid, tmixerctrlinfo* out, int max) override;
    int listtexts(int mixer, uint32_t controlid, tmixeritem* out, int max) override;
    bool getvalues(int mixer, uint32_t controlid, uint32_t items, uint32_t* values) override;
    bool setvalues(int mixer, uint32_t controlid, uint32_t items, const uint32_t* values) override;

  private:
    struct card {
        std::string name;
        snd_mixer_t* handle = nullptr;
        std::vector<snd_mixer_elem_t*> elems;
        int master = -1, capture = -1, selector = -1;  // element indices
        std::vector<int> playsources, capsources;
    };
    card* find(int mixer);
    void scan(card& c);
    std::string ctlname(int cardno, const std::string& pcm) const;
    tmixerlineinfo line(const card& c, int elem, bool capture, uint32_t destination) const;
    int controls(const card& c, int elem, bool capture, tmixerctrlinfo* out, int max) const;

    talsadevice& dev_;
    std::vector<card> cards_;
};

}  // namespace ks
