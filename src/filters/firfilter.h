#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;
class klangcore;

// FIR filter bank: one linear-phase filter of up to four parts (stage 3).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class firstage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;
};

// Handler of the "abs. Bandbreite" boxes: width ranges and scales, then the FIR rebuild.
void firupdate(klangcore& k, int sender);

}  // namespace ks
