// Automatic notch: finds steady whistles and carriers by itself and puts a narrow notch on
// each, following it as it drifts and letting go when it stops.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <span>
#include <vector>

#include "filters/real_transform.h"
#include "filters/stage.h"

namespace ks {

struct AutomaticNotchParameters {
    bool on = false;
    double steady_seconds = 0.5;  // how long a tone must hold before it is notched
    double width_hz = 10.0;       // the notch's width at half power
};

// The input is analysed in overlapping frames (about 93 ms, every 46 ms). A tone is a peak
// that stands well above its neighbouring bins; it is followed from frame to frame, and once
// it has held its pitch and level without a gap for the steady time it gets one of a few
// notches. A keyed CW signal or a voice has gaps and moves, so it never gets that far. The
// frequency of a notched tone is measured from its phase between frames and the notch is
// moved every frame ahead of the drift; a tone that has gone for a few frames lets its notch
// go. Each notch is a second-order IIR notch of unity gain away from the tone.
//
// Main thread: prepare, set_parameters (outside the chain lock), publish (under it). Audio
// thread: process, under the chain lock. Nothing allocates after prepare.
class AutomaticNotch {
  public:
    static constexpr int most_notches = 4;
    static constexpr int most_tones = 8;  // followed at once, notched or not yet

    void prepare(const StageFormat& format);
    void set_parameters(const AutomaticNotchParameters& p) noexcept { design_.spare() = p; }
    void publish() noexcept { design_.publish(); }
    // Switched off, the block passes and the notches stay where they were.
    void process(std::span<double> block) noexcept;
    // Forgets every tone and lets every notch go.
    void reset() noexcept;

    // Notches in place after the last block, for the display.
    std::atomic<int> notches{0};
    // For tests: the frequency of notch i (Hz), 0 where there is none.
    double notch_hz(int i) const noexcept;

  private:
    struct Tone {
        bool present = false;
        bool notched = false;
        double hz = 0.0;        // measured at the last frame
        double slope_hz = 0.0;  // drift per frame
        double level_db = 0.0;  // smoothed
        int frames = 0;         // held without a gap
        int missed = 0;         // frames in a row without it
        // The notch's memory: the last two inputs and outputs.
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        double b1 = 0.0, a1 = 0.0, a2 = 0.0, gain = 1.0;
    };

    void analyse() noexcept;
    void set_notch(Tone& t) noexcept;

    PublishedDesign<AutomaticNotchParameters> design_;
    double rate_ = 0.0;
    int frame_ = 0;                // samples per analysis frame, a power of two
    int hop_ = 0;                  // samples between frames
    int filled_ = 0;               // new samples since the last frame
    std::vector<double> history_;  // the last frame_ input samples
    std::vector<double> window_;
    std::vector<double> power_;                    // of this frame's bins
    std::vector<std::complex<double>> last_bins_;  // of the frame before
    RealTransform transform_;
    std::array<Tone, most_tones> tones_{};
};

}  // namespace ks
