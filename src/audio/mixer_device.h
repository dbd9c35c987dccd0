// The operations the mixer control needs of a sound card mixer: destinations (the speaker
// and the recording side), their source lines, each line's controls, the item texts of a
// list control (a recording source selector) and control values.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ks {

// Component types of the two destinations.
constexpr uint32_t dst_speakers = 4;
constexpr uint32_t dst_wavein = 7;

// Control types; the top four bits are the class.
constexpr uint32_t ctl_classmask = 0xF0000000;
constexpr uint32_t ctl_classswitch = 0x20000000;
constexpr uint32_t ctl_classlist = 0x70000000;
constexpr uint32_t ctl_boolean = 0x20010000;  // an on/off switch
constexpr uint32_t ctl_mute = 0x20010002;
constexpr uint32_t ctl_volume = 0x50030001;  // 0..65535
constexpr uint32_t ctl_mux = 0x70010001;     // one of several items (a source selector)

// No line (a destination that was not found).
constexpr uint32_t no_line = 0xFFFFFFFF;

struct MixerLineInfo {
    uint32_t line_id = no_line;
    uint32_t destination = 0;  // index of the destination within its mixer
    uint32_t connections = 0;  // source lines of a destination
    uint32_t controls = 0;
    std::string name;
};

struct MixerControlInfo {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t items = 0;  // items of a list control, 0 for a simple one
    std::string name;
};

struct MixerItem {
    uint32_t param = 0;  // the line id of the source the item stands for
    std::string name;
};

class MixerDevice {
  public:
    virtual ~MixerDevice() = default;

    // The mixers of the open capture and playback devices; -1 when there is none.
    virtual int open_capture_mixer() = 0;
    virtual int open_playback_mixer() = 0;

    // Each returns false and leaves `out` alone when the mixer, line or control is unknown.
    virtual bool destination(int mixer, uint32_t component_type, MixerLineInfo& out) = 0;
    virtual bool line_info(int mixer, uint32_t line_id, MixerLineInfo& out) = 0;
    virtual bool source(int mixer, uint32_t destination, uint32_t index, MixerLineInfo& out) = 0;
    // Writes up to max controls of the line; returns how many were written.
    virtual int line_controls(int mixer, uint32_t line_id, MixerControlInfo* out, int max) = 0;
    // Writes up to max item texts of a list control; returns how many were written.
    virtual int list_texts(int mixer, uint32_t control_id, MixerItem* out, int max) = 0;
    // Reads or writes max(1, items) values of a control.
    virtual bool get_values(int mixer, uint32_t control_id, uint32_t items, uint32_t* values) = 0;
    virtual bool set_values(int mixer, uint32_t control_id, uint32_t items,
                            const uint32_t* values) = 0;
};

}  // namespace ks
