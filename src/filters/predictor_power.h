// The step normaliser both LMS predictors share.
#pragma once

namespace ks {

// A peak of x² that decays 0.9999 per sample.
inline void track_power(double& power, double x) noexcept {
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
    }
}

}  // namespace ks
