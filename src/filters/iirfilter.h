#pragma once

#include <atomic>
#include <cstdint>

namespace ks {

class tsettings;
class klangcore;

// IIR filter bank: high-pass, low-pass and two band filters (stage 2).
// rebuild() runs on the main thread under the chain lock; process() on the notification
// thread, in place on the processed half (blocksize values), allocation-free.
class iirstage {
  public:
    void rebuild(const tsettings& s);
    void process(double* x, const tsettings& s) noexcept;
};

}  // namespace ks
