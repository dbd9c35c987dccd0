// A sound card mixer simulated in memory, for tests: mixers with destinations, source
// lines, controls (mute, volume, switches, list controls with items) and their values, and
// a log of every write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/mixerdevice.h"

namespace ks {

class tsimmixer : public tmixerdevice {
  public:
    struct control {
        uint32_t id = 0;
        uint32_t type = 0;
        std::string name;
        std::vector<uint32_t> values;   // max(1, items) values
        std::vector<tmixeritem> texts;  // a list control's items
    };
    struct line {
        uint32_t id = 0;
        int mixer = 0;
        uint32_t componenttype = 0;  // destinations only
        std::string name;
        std::vector<uint32_t> controls;  // control ids
        std::vector<uint32_t> sources;   // a destination's source line ids
    };

    // Builders; each returns the new mixer handle, line id or control id.
    int addmixer();
    uint32_t adddestination(int mixer, uint32_t componenttype, std::string name);
    uint32_t addsource(int mixer, uint32_t destination, std::string name);
    uint32_t addcontrol(uint32_t lineid, uint32_t type, std::string name, uint32_t value = 0);
    // A list control whose items stand for the given source lines.
    uint32_t addlist(uint32_t lineid, std::string name,
                     const std::vector<std::pair<uint32_t, std::string>>& items);

    uint32_t value(uint32_t controlid, size_t i = 0) const;
    const std::vector<uint32_t>& values(uint32_t controlid) const;
    void setvalue(uint32_t controlid, uint32_t v);

    // The mixers the open devices lead to; -1: none.
    int capturemixer = -1;
    int playbackmixer = -1;
    int opens = 0;
    // Every successful write: control id and values.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> writes;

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
    const line* findline(int mixer, uint32_t id) const;
    control* findcontrol(int mixer, uint32_t id);
    tmixerlineinfo info(const line& l, uint32_t destination) const;

    int mixers_ = 0;
    std::vector<line> lines_;
    std::vector<control> controls_;
    std::vector<int> controlmixer_;
    std::vector<std::vector<uint32_t>> destinations_;  // per mixer: destination line ids
};

}  // namespace ks
