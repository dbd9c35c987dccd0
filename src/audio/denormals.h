// Flush-to-zero and denormals-are-zero for the block work: recursive filters and adaptive
// predictors otherwise slow down many times over when the signal decays into silence.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace ks {

// Sets FTZ and DAZ on the calling thread for its lifetime, then restores the old mode.
class ScopedNoDenormals {
  public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedNoDenormals() noexcept : old_(_mm_getcsr()) {
        _mm_setcsr(old_ | 0x8040);
    }
    ~ScopedNoDenormals() {
        _mm_setcsr(old_);
    }

  private:
    unsigned old_;
#else
    ScopedNoDenormals() noexcept {}
#endif
};

// Sets FTZ and DAZ on the calling thread for good (a thread that only does block work).
inline void no_denormals() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

}  // namespace ks
