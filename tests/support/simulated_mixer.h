// A sound card mixer simulated in memory, for tests: mixers with destinations, source
// lines, controls (mute, volume, switches, list controls with items) and their values, and
// a log of every write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "audio/mixer_device.h"

namespace ks {

class SimulatedMixer : public MixerDevice {
  public:
    struct Control {
        uint32_t id = 0;
        uint32_t type = 0;
        std::string name;
        std::vector<uint32_t> values;  // max(1, items) values
        std::vector<MixerItem> texts;  // a list control's items
    };
    struct Line {
        uint32_t id = 0;
        int mixer = 0;
        uint32_t component_type = 0;  // destinations only
        std::string name;
        std::vector<uint32_t> controls;  // Control ids
        std::vector<uint32_t> sources;   // a destination's source Line ids
    };

    // Builders; each returns the new mixer handle, line id or control id.
    int add_mixer();
    uint32_t add_destination(int mixer, uint32_t component_type, std::string name);
    uint32_t add_source(int mixer, uint32_t destination, std::string name);
    uint32_t add_control(uint32_t line_id, uint32_t type, std::string name, uint32_t value = 0);
    // A list control whose items stand for the given source lines.
    uint32_t add_list(uint32_t line_id, std::string name,
                      const std::vector<std::pair<uint32_t, std::string>>& items);

    uint32_t value(uint32_t control_id, size_t i = 0) const;
    const std::vector<uint32_t>& values(uint32_t control_id) const;
    void set_value(uint32_t control_id, uint32_t v);

    // The mixers the open devices lead to; -1: none.
    int capture_mixer = -1;
    int playback_mixer = -1;
    int opens = 0;
    // Every successful write: control id and values.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> writes;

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
    const Line* find_line(int mixer, uint32_t id) const;
    Control* find_control(int mixer, uint32_t id);
    MixerLineInfo info(const Line& l, uint32_t destination) const;

    int mixers_ = 0;
    std::vector<Line> lines_;
    std::vector<Control> controls_;
    std::vector<int> control_mixer_;
    std::vector<std::vector<uint32_t>> destinations_;  // per mixer: destination Line ids
};

}  // namespace ks
