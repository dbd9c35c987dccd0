#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;
class klangcore;

// Peak filter: replaces clicks by predicted samples (stage 1).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class peakstage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;

    // Samples replaced so far, below 10000 after every block; read by the display.
    std::atomic<int32_t> peakcount{0};
};

}  // namespace ks
