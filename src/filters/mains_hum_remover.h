// Mains hum remover: subtracts each harmonic of the mains hum as a sinusoid of its own
// amplitude and phase, locked to the mains frequency it tracks.
#pragma once

#include <atomic>
#include <complex>
#include <span>
#include <vector>

#include "filters/real_transform.h"
#include "filters/stage.h"

namespace ks {

enum class MainsFrequency {
    automatic,  // finds 50 or 60 Hz by itself
    hz_50,
    hz_60,
};

struct MainsHumParameters {
    bool on = false;
    MainsFrequency mains = MainsFrequency::automatic;
    double highest_harmonic_hz = 3000.0;  // every harmonic below this is removed
};

// The hum is modelled as a sum of harmonics of one mains frequency, each
// Re(A_k e^(2 pi i k theta)) with theta the mains phase in cycles. One analysis frame (about
// 93 ms) at a time the residual is gathered by phase into one period's worth of bins; its
// transform gives each harmonic's error, which moves A_k. A frame whose error stands above
// the harmonic's usual level (a voice, a key down) moves A_k no further than a usual frame
// would, so a voice or a keyed tone is not learnt. The frequency is found from how the low
// harmonics of the input turn between frames; then a phase-locked loop holds it: every
// harmonic's residual, across its estimate, shows how far the hum's phase has moved, and all
// of them together (each weighed by how clearly it stands above what else sounds there) drive a
// Kalman filter of the mains phase, frequency and drift, which turns every A_k and retunes the
// tracked frequency. The estimate is one period of waveform rebuilt from the A_k every frame
// and read by phase, the new one faded in over the next frame.
//
// Main thread: prepare, set_parameters (outside the chain lock), publish (under it). Audio
// thread: process, under the chain lock. Nothing allocates after prepare.
class MainsHumRemover {
  public:
    static constexpr int period_bins = 512;  // points of the waveform over one period
    static constexpr int most_harmonics = period_bins / 2 - 1;
    static constexpr double tracking_range_hz = 2.0;  // either side of 50 or 60 Hz

    void prepare(const StageFormat& format);
    void set_parameters(const MainsHumParameters& p) noexcept { design_.spare() = p; }
    void publish() noexcept { design_.publish(); }
    // Switched off, the block passes and the tracker keeps what it has learnt.
    void process(std::span<double> block) noexcept;
    // Forgets the hum and the frequency; the next block starts the search afresh.
    void reset() noexcept;

    // The mains frequency being tracked (Hz), after every block; 0 until the stage has run,
    // and in the automatic mode until it is sure of the hum.
    std::atomic<double> mains_hz{0.0};

    // For tests: the nominal frequency it tracks around, and a harmonic's amplitude.
    double nominal_hz() const noexcept { return nominal_hz_; }
    double harmonic_amplitude(int k) const noexcept {
        return k >= 1 && k <= most_harmonics ? std::abs(amplitude_[static_cast<size_t>(k)]) : 0.0;
    }

  private:
    void start_at(double nominal_hz) noexcept;
    // Part of a frame, sample by sample: the estimate taken away, the residual and the input
    // gathered by phase (and by the other mains frequency's phase, comparing).
    template <bool comparing>
    void remove_part(double* x, int count, double take) noexcept;
    void count_harmonics() noexcept;
    void end_of_frame(bool automatic) noexcept;
    // Set to 50 or 60 Hz (not automatic), a hum off its nominal frequency is also looked for
    // at once at the start.
    void find_frequency(bool automatic) noexcept;
    // The offset from the tracked frequency whose turn best explains how harmonics 1..count
    // turned; false when no offset stands out.
    bool search_offset(const std::complex<double>* turns, int count, double& off_hz) const noexcept;
    // The phase error measured over the frame (radians of the fundamental) and its weight;
    // retunes the frequency and returns how far to turn the estimate, now and for the next frame.
    struct PhaseStep {
        double now = 0.0, next = 0.0;
    };
    PhaseStep follow_phase(double error, double weight, bool automatic) noexcept;
    void forget_phase(double frequency_known_hz) noexcept;
    // Every harmonic's amplitude learnt afresh from the next frame, as at the start.
    void relearn() noexcept;
    void compare_mains() noexcept;
    void rebuild_waveform() noexcept;

    PublishedDesign<MainsHumParameters> design_;
    double rate_ = 0.0;  // samples per second
    int frame_ = 0;      // samples per analysis frame
    int frame_pos_ = 0;  // samples of the current frame so far
    int frames_ = 0;     // frames since the start
    double window_sum_ = 0.0;
    std::vector<double> window_;  // Hann, over one frame

    double nominal_hz_ = 0.0;  // 50 or 60; 0 before the first block
    double frequency_hz_ = 0.0;
    double drift_hz_ = 0.0;  // per frame, learnt by the phase-locked loop
    // The mean frequency tracked between the middles of the last two frames, which is what
    // their turn is measured against, and the one over the last frame's second half.
    double searched_hz_ = 0.0;
    double last_half_hz_ = 0.0;
    // The phase-locked loop's uncertainty of its phase (radians of the fundamental), frequency
    // (radians a frame) and drift (radians a frame a frame), at the start of the frame.
    double phase_cov_[3][3] = {};
    double coarse_hz_ = 0.0;    // the coarse offset of the last frames that agree
    int coarse_frames_ = 0;     // how many
    double last_hum_hz_ = 0.0;  // the last start search's frequency, and the frame it was made in
    int last_offset_frame_ = -1;
    bool relearning_ = false;   // the amplitudes start afresh at the frequency just found
    bool relearnt_ = false;     // they have, since the start
    bool locked_ = false;       // the learnt hum stands well above what is left of it
    double phase_ = 0.0;        // cycles, 0..1
    double other_phase_ = 0.0;  // of the other mains frequency, cycles
    int harmonics_ = 0;         // harmonics being removed

    // Per harmonic (index k, 0 unused): amplitude, last frame's input, and how the input
    // turned between frames (smoothed), for the frequency.
    std::vector<std::complex<double>> amplitude_, last_input_, turn_;
    std::vector<std::complex<double>> last_turn_;  // the last turn alone, not smoothed
    std::vector<double> level_;        // the residual's usual power, quick to fall, slow to rise
    std::vector<double> uncertainty_;  // expected squared error of the amplitude
    // The amplitude the fading-out estimate was built from, and the power near the harmonic
    // that is not hum (a voice, noise), from this frame's residual along the estimate.
    std::vector<std::complex<double>> previous_amplitude_;
    std::vector<double> other_power_;
    std::vector<int> surprised_;  // frames in a row the residual stood far above it
    // The residual's turn from frame to frame and its power, smoothed, and the last one.
    std::vector<std::complex<double>> residual_turn_, last_residual_;
    std::vector<double> residual_power_;
    // One period of estimate, before and after the last frame's end, with three guard points
    // (one before, two after) for cubic reading.
    std::vector<double> old_wave_, new_wave_;
    std::vector<double> wave_change_;  // new less old

    // The same for the other mains frequency, while the stage chooses by itself: quickly
    // smoothed for the comparison, and as the chosen one's are for its steadiness, which goes
    // with the choice should it change.
    std::vector<std::complex<double>> other_last_, other_turn_, other_steady_turn_;
    std::vector<double> other_turn_power_;
    int other_steady_ = 0;  // frames in a row the other has looked steady
    int compared_ = 0;      // frames both have been looked at

    RealTransform residual_by_phase_;  // the frame's windowed residual, by phase
    RealTransform input_by_phase_;     // the frame's windowed input, by phase
    RealTransform other_by_phase_;     // the same by the other mains frequency's phase
    bool comparing_ = false;           // the other mains frequency is being looked at, this frame
    int preferred_ = 0;                // frames in a row the other mains has looked steadier

    // Choosing by itself, nothing is taken away until the low harmonics have kept their
    // phase from frame to frame for a while, as a hum does and a voice does not; the
    // estimate then fades in (and out again, should the hum go) over a frame.
    std::vector<double> turn_power_;  // the size of each turn, smoothed as turn_ is
    int steady_ = 0;                  // frames in a row the hum has looked steady
    int unsteady_ = 0;                // frames in a row it has not
    bool sure_ = false;               // of the hum, and of its mains frequency
    double taken_ = 0.0;              // how much of the estimate is taken away, 0..1
    // Where the frame's sample-by-sample values stand after the last part of it: the phase
    // step and the fade of the new estimate; and the move of taken_ under way: from what,
    // towards what, beginning at which place of the frame.
    double step_ = 0.0;
    double fade_ = 0.0;
    double ramp_from_ = 0.0;
    double ramp_to_ = 0.0;
    int ramp_start_ = 0;
};

}  // namespace ks
