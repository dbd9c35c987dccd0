// View state shared by the windows, the analysers and "config.dat".
// The atomics are read by the audio thread (view mode) or published for the display.
#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

// The view state as "config.dat" keeps it.
struct ViewRecord {
    int32_t window_left = 0;  // main window, screen pixels
    int32_t window_top = 0;
    int32_t current_preset = 0;  // 1..6; 0 before any was recalled
    int32_t open_tab = 0;        // 0 "IIR Filter" .. 3 "Optionen"
    int32_t view_mode = 0;
    int32_t filter_view = 0;
    uint32_t user_colour = 0x00808080;  // 0x00BBGGRR

    bool operator==(const ViewRecord&) const = default;
};

struct ViewState {
    std::atomic<int> view_mode{0};                  // 0 time, 1 spectrum, 2 S/N
    std::atomic<int> filter_view{0};                // 0 IIR, 1 FIR, 2 other filters
    std::atomic<int> current_preset{0};             // 1..6 once the dialog has started
    std::atomic<uint32_t> user_colour{0x00808080};  // 0x00BBGGRR
    std::atomic<bool> display_enabled{false};
    // Main thread only.
    int window_left = 0;
    int window_top = 0;
    int open_tab = 0;

    ViewRecord record() const {
        return {window_left,      window_top,         current_preset.load(), open_tab,
                view_mode.load(), filter_view.load(), user_colour.load()};
    }
    void apply(const ViewRecord& r) {
        window_left = r.window_left;
        window_top = r.window_top;
        current_preset.store(r.current_preset);
        open_tab = r.open_tab;
        view_mode.store(r.view_mode);
        filter_view.store(r.filter_view);
        user_colour.store(r.user_colour);
    }
};

// How "config.dat" reaches the view state; main thread. By default the values stay in
// ViewState. The windows install their own to hand over and take back what only they hold
// (the window position, the open tab), calling these for the rest.
class ViewIo {
  public:
    virtual ~ViewIo() = default;
    // Before "config.dat" is written.
    virtual ViewRecord read_view(const ViewState& v) { return v.record(); }
    // After "config.dat" was read (class 0x20 only); r holds values in their ranges.
    virtual void write_view(ViewState& v, const ViewRecord& r) { v.apply(r); }
};

}  // namespace ks
