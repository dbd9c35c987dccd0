#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace ks {

class SettingsModel;

// The two predictors below are both 32-tap normalised LMS, but they differ on purpose: the
// tone filter adapts slowly without leakage and returns what it could not predict; the noise
// reduction adapts fast with leakage and returns what it predicted. Both are used only on the
// notification thread, inside their stage's process().

// Both keep their history in a ring that stores every sample twice, `taps` apart, and moves
// backwards: history[head + i] is the sample i + 1 steps old before a step, newest first in
// one run, so the loops need neither a wrap test nor a shift of the whole line.

// Tone remover's predictor.
class TonePredictor {
  public:
    static constexpr int taps = 32;

    // One sample in, its prediction error out.
    double tone_step(double x) noexcept;

    std::array<double, 2 * taps> history{};
    std::array<double, taps> weights{};  // weights[i] belongs to history[head + i]
    int32_t head = 0;                    // where the newest sample is, 0 <= head < taps
    double step_size = 0.01;
    double power = 0.0;  // running peak of x², decays 0.9999 per sample
};

// Noise reduction's predictor.
class NoisePredictor {
  public:
    static constexpr int taps = 32;

    // One sample in, its prediction out.
    double lms_step(double x) noexcept;

    std::array<double, 2 * taps> history{};
    std::array<double, taps> weights{};  // weights[i] belongs to history[head + i]
    int32_t head = 0;                    // where the newest sample is, 0 <= head < taps
    double step_size = 0.1;
    double power = 0.0;  // running peak of x², decays 0.9999 per sample
};

// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (block_size values), allocation-free.

// Tone filter: removes steady tones with an adaptive predictor's error (stage 4).
class ToneRemover {
  public:
    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // The predictor, created by the first rebuild and kept for the program's life.
    const TonePredictor* predictor() const noexcept { return tone_.get(); }

  private:
    std::unique_ptr<TonePredictor> tone_;
};

// Noise reduction: adaptive prediction and a downward expander (stage 6).
class NoiseReduction {
  public:
    static constexpr int block_length = 1024;

    void rebuild(const SettingsModel& s);
    void process(double* x, const SettingsModel& s) noexcept;

    // The predictor, created by the first rebuild and kept for the program's life.
    const NoisePredictor* predictor() const noexcept { return lms_.get(); }
    // The expander's state after the last block, for the tests and the curious.
    double noise_floor() const noexcept { return noise_floor_; }
    const std::array<double, block_length>& floor_reference() const noexcept { return floor_ref_; }
    const std::array<double, block_length>& gain_table() const noexcept { return gain_; }

  private:
    std::unique_ptr<NoisePredictor> lms_;
    double peak_envelope_ = 0.0;  // |x|, instant attack, releases 0.999 per sample
    double noise_floor_ = 0.0;    // slow minimum of the envelope, within [1000, 200000]
    double level_peak_ = 0.0;     // peak of the relative level, at least 1
    double level_smooth_ = 0.0;   // level_peak_ smoothed over about 5 ms
    std::array<double, block_length> floor_ref_{};  // noise floor / 20, per sample
    std::array<double, block_length> gain_{};       // expander gain, per sample
};

}  // namespace ks
