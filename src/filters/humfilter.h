#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;
class klangcore;

// Hum filter: cancels hum and its harmonics with a tracking comb (stage 5).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class humstage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // The tracked hum frequency in Hz, published after every block.
    std::atomic<double> humfrequency{0.0};
};

}  // namespace ks
