// The arithmetic the LMS predictors (click remover, tone remover, noise reduction) share.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "filters/vector_width.h"

namespace ks {

// A peak of x² that decays 0.9999 per sample.
inline void track_power(double& power, double x) noexcept {
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
    }
}

// Eight partial sums held in registers of `Vector`: lane l adds the products l, l + 8,
// l + 16, ... in that order. The lanes are added pairwise at the end, (0 + 4) + (2 + 6) plus
// (1 + 5) + (3 + 7), which is the same whether two or four lanes share a register.
template <typename Vector>
[[gnu::always_inline]] inline double total_of_eight(const Vector* lanes) noexcept {
    if constexpr (sizeof(Vector) == sizeof(Four)) {
        const Vector s = lanes[0] + lanes[1];
        return (s[0] + s[2]) + (s[1] + s[3]);
    } else {
        const Vector t = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
        return t[0] + t[1];
    }
}

// One step of an n-tap LMS predictor once its step size g for this sample is known. The
// history is a backwards ring with every sample stored twice, n apart: ring[head + i] is the
// sample i + 1 steps old. x goes into it, the weights move by g along the history as it was
// (and leak by 0.9999 where `leaky`), and the prediction of the next sample is returned: the
// new weights applied to the new history.
//
// That prediction is not summed after the weights have moved, which would make every sample
// wait on a whole sum of products. With h the history as it was, h' the new one and w the
// weights as they were, h'(w + g h) = h' w + g (h' h): both sums are made in the pass that
// moves the weights, without waiting for g, and the next sample waits on one multiply and add.
// The sums run in eight lanes (see total_of_eight), so every build gives the same bits.
template <typename Vector, int n, bool leaky>
[[gnu::always_inline]] inline double lms_advance(double* ring, int& head, double* weights, double x,
                                                 double g) noexcept {
    static_assert(n % 8 == 0);
    constexpr int width = sizeof(Vector) / sizeof(double);
    constexpr int registers = 8 / width;
    constexpr double leak = 0.9999;
    const double* before = ring + head;
    Vector weighted[registers] = {}, lagged[registers] = {};
    for (int k = 0; k < n; k += 8)
        for (int r = 0; r < registers; ++r) {
            const int i = k + r * width;
            // h'[i..] is h[i - 1..], with x in front of h[0].
            Vector after, h, w;
            if (i == 0) {
                // The last step stored h[0] alone; a wide load across it would have to wait
                // until that store is done, so the register is put together from parts.
                Vector rest;
                std::memcpy(&rest, before + 1, sizeof rest);
                h[0] = before[0];
                for (int j = 1; j < width; ++j) h[j] = rest[j - 1];
                after[0] = x;
                for (int j = 1; j < width; ++j) after[j] = h[j - 1];
            } else {
                std::memcpy(&after, before + i - 1, sizeof after);
                std::memcpy(&h, before + i, sizeof h);
            }
            std::memcpy(&w, weights + i, sizeof w);
            weighted[r] += after * w;
            lagged[r] += after * h;
            w = w + g * h;
            if (leaky) w = w * leak;
            std::memcpy(weights + i, &w, sizeof w);
        }
    head = head == 0 ? n - 1 : head - 1;
    ring[head] = ring[head + n] = x;
    const double next = total_of_eight(weighted) + g * total_of_eight(lagged);
    return leaky ? leak * next : next;
}

// What a 32-tap LMS predictor keeps from sample to sample. The history is a backwards ring
// with every sample stored twice, `taps` apart: history[head + i] is the sample i + 1 steps
// old, newest first in one run, so the sums need neither a wrap test nor a shift of the line.
struct LmsState {
    static constexpr int taps = 32;

    // x into the history, the weights moved by g (with leakage where `leaky`), and the
    // prediction of the next sample made; see lms_advance.
    template <typename Vector, bool leaky>
    [[gnu::always_inline]] void advance(double x, double g) noexcept {
        prediction = lms_advance<Vector, taps, leaky>(history.data(), head, weights.data(), x, g);
    }

    std::array<double, 2 * taps> history{};
    std::array<double, taps> weights{};  // weights[i] belongs to history[head + i]
    double prediction = 0.0;  // of the next sample, by the weights and history as they stand
    int32_t head = 0;         // where the newest sample is, 0 <= head < taps
    double power = 0.0;       // running peak of x², decays 0.9999 per sample
};

}  // namespace ks
