#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;

// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.

// Tone filter: removes steady tones with an adaptive predictor's error (stage 4).
class tonestage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;
};

// Noise reduction: adaptive prediction and a downward expander (stage 6).
class noisestage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;
};

}  // namespace ks
