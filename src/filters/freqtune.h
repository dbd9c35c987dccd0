#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;
class klangcore;

// Frequency shifter: single-sideband shift of the whole band (stage 7).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class shiftstage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // The shift in Hz, -4000..4000 in steps of 0.1; set on the main thread, read once per block.
    std::atomic<double> shiftfrequency{0.0};
};

// Handler of the three up/down button pairs; dir is +1 (up) or -1 (down).
void updown1click(klangcore& k, int sender, int dir);

}  // namespace ks
