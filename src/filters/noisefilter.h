#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace ks {

class tsettings;

// The two predictors below are both 32-tap normalised LMS, but they differ on purpose: the
// tone filter adapts slowly without leakage and returns what it could not predict; the noise
// reduction adapts fast with leakage and returns what it predicted. Both are used only on the
// notification thread, inside their stage's process().

// Both keep their history in a ring that stores every sample twice, `taps` apart, and moves
// backwards: history[head + i] is the sample i + 1 steps old before a step, newest first in
// one run, so the loops need neither a wrap test nor a shift of the whole line.

// Tone remover's predictor.
class ttone {
  public:
    static constexpr int taps = 32;

    // One sample in, its prediction error out.
    double tonestep(double x) noexcept;

    std::array<double, 2 * taps> history{};
    std::array<double, taps> weights{};  // weights[i] belongs to history[head + i]
    int32_t head = 0;                    // where the newest sample is, 0 <= head < taps
    double stepsize = 0.01;
    double power = 0.0;  // running peak of x², decays 0.9999 per sample
};

// Noise reduction's predictor.
class tlms {
  public:
    static constexpr int taps = 32;

    // One sample in, its prediction out.
    double lmsstep(double x) noexcept;

    std::array<double, 2 * taps> history{};
    std::array<double, taps> weights{};  // weights[i] belongs to history[head + i]
    int32_t head = 0;                    // where the newest sample is, 0 <= head < taps
    double stepsize = 0.1;
    double power = 0.0;  // running peak of x², decays 0.9999 per sample
};

// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.

// Tone filter: removes steady tones with an adaptive predictor's error (stage 4).
class tonestage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // The predictor, created by the first rebuild and kept for the program's life.
    const ttone* predictor() const noexcept { return tone_.get(); }

  private:
    std::unique_ptr<ttone> tone_;
};

// Noise reduction: adaptive prediction and a downward expander (stage 6).
class noisestage {
  public:
    static constexpr int blocklength = 1024;

    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // The predictor, created by the first rebuild and kept for the program's life.
    const tlms* predictor() const noexcept { return lms_.get(); }
    // The expander's state after the last block, for the tests and the curious.
    double noisefloor() const noexcept { return noisefloor_; }
    const std::array<double, blocklength>& floorreference() const noexcept { return floorref_; }
    const std::array<double, blocklength>& gaintable() const noexcept { return gain_; }

  private:
    std::unique_ptr<tlms> lms_;
    double peakenvelope_ = 0.0;  // |x|, instant attack, releases 0.999 per sample
    double noisefloor_ = 0.0;    // slow minimum of the envelope, within [1000, 200000]
    double levelpeak_ = 0.0;     // peak of the relative level, at least 1
    double levelsmooth_ = 0.0;   // levelpeak_ smoothed over about 5 ms
    std::array<double, blocklength> floorref_{};  // noise floor / 20, per sample
    std::array<double, blocklength> gain_{};      // expander gain, per sample
};

}  // namespace ks
