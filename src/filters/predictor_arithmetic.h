// The arithmetic the LMS predictors (click remover, tone remover, noise reduction) share.
#pragma once

#include <algorithm>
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

// What a 32-tap LMS predictor keeps from sample to sample, and its arithmetic.
//
// For each sample x the stage works out a step size g from the prediction of x; then x goes
// into the history, the weights w move by g along the history as it was, h, (and leak by
// 0.9999 where the stage wants it: L below, 1 without), and the next sample is predicted from
// the new history h' and the new weights: h' L (w + g h). Summed that way, every sample would
// wait on a whole sum of products after the weights moved. With h_1, w_1 and g_1 the history,
// weights and step size one sample earlier, w = L (w_1 + g_1 h_1), so the prediction is
//     L (L (h' w_1 + g_1 h' h_1) + g h' h).
// h' w_1 is summed a sample ahead, while the weights w_1 are in the registers; h' h and h' h_1
// depend on the samples alone and are summed for a whole stretch beforehand. So a sample
// waits only on its own step size: one multiply and add (and the leakage).
struct LmsState {
    static constexpr int taps = 32;
    static constexpr int kept = 40;      // samples of history kept: the taps, two more, room
    static constexpr int stretch = 256;  // samples taken into the line at a time

    // Runs the predictor over `count` samples of x. For each, step(i, x[i], prediction) gives
    // the step size the weights move by (it sees the prediction of x[i] made from the samples
    // before); then the next prediction is made. Where a run ends makes no difference to the
    // bits: the sums are the same whichever way the samples are split into runs.
    template <typename Vector, bool leaky, typename Step>
    [[gnu::always_inline]] void run(const double* x, int count, Step&& step) noexcept {
        constexpr int width = sizeof(Vector) / sizeof(double);
        constexpr int registers = taps / width;
        constexpr double leak = 0.9999;
        Vector w[registers];
        std::memcpy(w, weights.data(), sizeof w);
        double next = prediction, g_before = step_before;
        double ahead = 0.0;  // h' w_1 for the sample after the present one
        for (int start = 0; start < count; start += stretch) {
            const int m = std::min(stretch, count - start);
            const bool last = start + m == count;
            // The stretch and, when there is one, the sample after it.
            std::memcpy(line.data() + kept, x + start,
                        sizeof(double) * static_cast<size_t>(m + (last ? 0 : 1)));
            if (start == 0) {
                Vector w_before[registers];
                std::memcpy(w_before, weights_before.data(), sizeof w_before);
                ahead = newer_times_weights<Vector>(line.data() + kept - taps + 1, w_before);
            }
            double lag_one[stretch + taps], lag_two[stretch + taps];
            sum_lagged_products<Vector>(m, lag_one, lag_two);
            // One sample: its step size, its successor's prediction, h' w_1 for the one after
            // that (from the sample after it), and the weights moved.
            auto sample = [&](int i, bool look_ahead) __attribute__((always_inline)) {
                const double* now = line.data() + kept + i;  // this sample; taps before it
                const double g = step(start + i, *now, next);
                double known = ahead + g_before * lag_two[i];
                if (leaky) known *= leak;
                next = known + g * lag_one[i];
                if (leaky) next *= leak;
                if (look_ahead) {
                    ahead = newer_times_weights<Vector>(now - taps + 2, w);
                } else {
                    std::memcpy(weights_before.data(), w, sizeof w);
                }
                Vector step_size;
                fill_lanes(step_size, g);
#pragma GCC unroll 16
                for (int r = 0; r < registers; ++r) {
                    Vector here;
                    std::memcpy(&here, now - taps + r * width, sizeof here);
                    w[r] = w[r] + step_size * here;
                    if (leaky) w[r] = w[r] * leak;
                }
                g_before = g;
            };
            const int with_next = last ? m - 1 : m;
            for (int i = 0; i < with_next; ++i) sample(i, true);
            if (last) sample(m - 1, false);
            std::memmove(line.data(), line.data() + m, sizeof(double) * kept);
        }
        std::memcpy(weights.data(), w, sizeof w);
        prediction = next;
        step_before = g_before;
    }

    // The last `kept` samples, oldest first, then the stretch being worked on.
    std::array<double, kept + stretch + 1> line{};
    std::array<double, taps> weights{};  // weights[i] belongs to the sample taps - i steps old
    std::array<double, taps> weights_before{};  // as they were one sample earlier
    double prediction = 0.0;   // of the next sample, by the weights and history as they stand
    double step_before = 0.0;  // the step size of the last sample
    double power = 0.0;        // running peak of x², decays 0.9999 per sample

  private:
    // The 32 samples from `h` on times the weights, in eight lanes (see total_of_eight).
    template <typename Vector>
    [[gnu::always_inline]] static double newer_times_weights(const double* h,
                                                             const Vector* w) noexcept {
        constexpr int width = sizeof(Vector) / sizeof(double);
        constexpr int lanes = 8 / width;
        Vector sums[lanes];
#pragma GCC unroll 16
        for (int r = 0; r < taps / width; ++r) {
            Vector v;
            std::memcpy(&v, h + r * width, sizeof v);
            if (r < lanes) {
                sums[r] = v * w[r];
            } else {
                sums[r % lanes] += v * w[r];
            }
        }
        return total_of_eight(sums);
    }

    // h' h and h' h_1 for each of the m samples in the line after the kept ones: the sums of
    // the 32 products of each sample up to and including that one with the sample one and two
    // steps before it. They are summed pairwise, neighbours first, for all samples at once:
    // each level adds to every partial sum the one that follows it, in place, so five levels
    // over a few hundred samples replace 31 additions for each. Each sample is a lane of its
    // own, so every register width gives the same bits.
    template <typename Vector>
    [[gnu::always_inline]] void sum_lagged_products(int m, double* one,
                                                    double* two) const noexcept {
        const double* l = line.data() + kept - taps + 1;  // the first sample of the first sum
        int length = m + taps - 1;
        for (int j = 0; j < length; ++j) {
            one[j] = l[j] * l[j - 1];
            two[j] = l[j] * l[j - 2];
        }
        for (int apart = 1; apart < taps; apart *= 2) {
            length -= apart;
            add_following<Vector>(one, apart, length);
            add_following<Vector>(two, apart, length);
        }
    }

    // s[j] += s[j + apart] for j < length, in place: upwards, so every s[j + apart] is read
    // before it is changed.
    template <typename Vector>
    [[gnu::always_inline]] static void add_following(double* s, int apart, int length) noexcept {
        constexpr int width = sizeof(Vector) / sizeof(double);
        int j = 0;
        for (; j + width <= length; j += width) {
            Vector a, b;
            std::memcpy(&a, s + j, sizeof a);
            std::memcpy(&b, s + j + apart, sizeof b);
            a += b;
            std::memcpy(s + j, &a, sizeof a);
        }
        for (; j < length; ++j) s[j] += s[j + apart];
    }
};

}  // namespace ks
