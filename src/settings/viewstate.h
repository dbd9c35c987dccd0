// View state shared by the windows, the analysers and "config.dat".
// The atomics are read by the audio thread (view mode) or published for the display.
#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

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
};

}  // namespace ks
