// View state shared by the windows, the analysers and "config.dat".
// The atomics are read by the audio thread (view mode) or published for the display.
#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

// The view state as "config.dat" keeps it.
struct tviewrecord {
    int32_t windowleft = 0;  // main window, screen pixels
    int32_t windowtop = 0;
    int32_t currentpreset = 0;  // 1..6; 0 before any was recalled
    int32_t opentab = 0;        // 0 "IIR Filter" .. 3 "Optionen"
    int32_t viewmode = 0;
    int32_t filterview = 0;
    uint32_t usercolour = 0x00808080;  // 0x00BBGGRR

    bool operator==(const tviewrecord&) const = default;
};

struct tviewstate {
    std::atomic<int> viewmode{0};                  // 0 time, 1 spectrum, 2 S/N
    std::atomic<int> filterview{0};                // 0 IIR, 1 FIR, 2 other filters
    std::atomic<int> currentpreset{0};             // 1..6 once the dialog has started
    std::atomic<uint32_t> usercolour{0x00808080};  // 0x00BBGGRR
    std::atomic<bool> displayenabled{false};
    // Main thread only.
    int windowleft = 0;
    int windowtop = 0;
    int opentab = 0;

    tviewrecord record() const {
        return {windowleft,      windowtop,         currentpreset.load(), opentab,
                viewmode.load(), filterview.load(), usercolour.load()};
    }
    void apply(const tviewrecord& r) {
        windowleft = r.windowleft;
        windowtop = r.windowtop;
        currentpreset.store(r.currentpreset);
        opentab = r.opentab;
        viewmode.store(r.viewmode);
        filterview.store(r.filterview);
        usercolour.store(r.usercolour);
    }
};

// How "config.dat" reaches the view state; main thread. By default the values stay in
// tviewstate. The windows install their own to hand over and take back what only they hold
// (the window position, the open tab), calling these for the rest.
class tviewio {
  public:
    virtual ~tviewio() = default;
    // Before "config.dat" is written.
    virtual tviewrecord viewget(const tviewstate& v) { return v.record(); }
    // After "config.dat" was read (class 0x20 only); r holds values in their ranges.
    virtual void viewset(tviewstate& v, const tviewrecord& r) { v.apply(r); }
};

}  // namespace ks
