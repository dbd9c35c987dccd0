#include "filters/click_remover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "filters/predictor_arithmetic.h"
#include "filters/vector_width.h"

namespace ks {

namespace {

// Passes over a window of squared errors for the trimmed mean, four errors at a time (in one
// register of four or two of two): no branches, and no compare waits on the one before. Lane
// j of the registers of a pass holds the errors j, j + 4, j + 8, ..., whatever their width.
constexpr int window = ClickDetector::window_size;
static_assert(window % 4 == 0);
constexpr double infinity = std::numeric_limits<double>::infinity();

template <typename Vector>
constexpr int width_of = sizeof(Vector) / sizeof(double);
template <typename Vector>
constexpr int registers_of = 4 / width_of<Vector>;

// body(r, errors) for every four errors of the window, r counting the registers they fill.
template <typename Vector, class Body>
[[gnu::always_inline]] inline void over_window(const double* e2, Body body) noexcept {
    for (int k = 0; k < window; k += 4)
        for (int r = 0; r < registers_of<Vector>; ++r) {
            Vector v;
            std::memcpy(&v, e2 + k + r * width_of<Vector>, sizeof v);
            body(r, v);
        }
}

// The total of the registers of counts. (A compare gives -1 for true, so subtracting its
// result counts.)
template <typename Flags>
[[gnu::always_inline]] inline int count_of(const Flags* counts, int registers) noexcept {
    long long total = 0;
    for (int r = 0; r < registers; ++r)
        for (int j = 0; j < static_cast<int>(sizeof(Flags) / sizeof(long long)); ++j)
            total += counts[r][j];
    return static_cast<int>(total);
}

// How many errors are nonzero, how many lie above c, and how many equal it.
template <typename Vector, typename Flags>
[[gnu::always_inline]] inline void count_around(const double* e2, double c, int& nonzero,
                                                int& above, int& equal) noexcept {
    constexpr int registers = registers_of<Vector>;
    Vector cc;
    fill_lanes(cc, c);
    const Vector zero = {};
    Flags n[registers] = {}, a[registers] = {}, q[registers] = {};
    over_window<Vector>(
        e2, [&](int r, const Vector& v) __attribute__((always_inline)) {
            n[r] -= v > zero;
            a[r] -= v > cc;
            q[r] -= v == cc;
        });
    nonzero = count_of(n, registers);
    above = count_of(a, registers);
    equal = count_of(q, registers);
}

// The nearest error beyond c: upwards the smallest above it (infinity when there is none),
// downwards the largest nonzero one below it (0 when there is none).
template <bool upwards, typename Vector>
[[gnu::always_inline]] inline double next_beyond(const double* e2, double c) noexcept {
    constexpr int registers = registers_of<Vector>;
    Vector cc, nothing;
    fill_lanes(cc, c);
    fill_lanes(nothing, upwards ? infinity : 0.0);
    Vector m[registers];
    for (int r = 0; r < registers; ++r) m[r] = nothing;
    over_window<Vector>(
        e2, [&](int r, const Vector& v) __attribute__((always_inline)) {
            if constexpr (upwards) {
                const Vector beyond = v > cc ? v : nothing;
                m[r] = m[r] > beyond ? beyond : m[r];
            } else {
                const Vector beyond = v < cc ? v : nothing;
                m[r] = m[r] < beyond ? beyond : m[r];
            }
        });
    double best = m[0][0];
    for (int r = 0; r < registers; ++r)
        for (int j = 0; j < width_of<Vector>; ++j)
            best = upwards ? std::min(best, m[r][j]) : std::max(best, m[r][j]);
    return best;
}

template <typename Vector, typename Flags>
[[gnu::always_inline]] inline int count_equal(const double* e2, double c) noexcept {
    constexpr int registers = registers_of<Vector>;
    Vector cc;
    fill_lanes(cc, c);
    Flags q[registers] = {};
    over_window<Vector>(
        e2, [&](int r, const Vector& v) __attribute__((always_inline)) { q[r] -= v == cc; });
    return count_of(q, registers);
}

// The sum of the errors below c, in four partial sums (the lanes) added pairwise: (0 + 2) plus
// (1 + 3).
template <typename Vector>
[[gnu::always_inline]] inline double sum_below(const double* e2, double c) noexcept {
    constexpr int registers = registers_of<Vector>;
    Vector cc;
    fill_lanes(cc, c);
    const Vector zero = {};
    Vector s[registers] = {};
    over_window<Vector>(
        e2, [&](int r, const Vector& v)
                __attribute__((always_inline)) { s[r] += v < cc ? v : zero; });
    double lane[4];
    std::memcpy(lane, s, sizeof lane);
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// Flags of a compare of Vector.
template <typename Vector>
using FlagsOf = std::conditional_t<sizeof(Vector) == sizeof(Four), FourFlags, TwoFlags>;

}  // namespace

ClickDetector::ClickDetector(int block_length)
    : max_block(block_length),
      inputs(static_cast<size_t>(window_size + max_block), 0.0),
      predictions(static_cast<size_t>(window_size + max_block), 0.0),
      errors(static_cast<size_t>(window_size + max_block), 0.0) {}

void ClickDetector::reset() noexcept {
    for (std::vector<double>* v : {&inputs, &predictions, &errors})
        std::fill(v->begin(), v->end(), 0.0);
    fill = window_size;
    lms = {};
    outputs = {};
    output_pos = 0;
    replaced = 0;
    cut = 0.0;
}

void ClickDetector::peak_block(double* x, int n) noexcept {
    if (fill + n > window_size + max_block) {
        for (std::vector<double>* v : {&inputs, &predictions, &errors})
            std::copy(v->begin() + (fill - window_size), v->begin() + fill, v->begin());
        fill = window_size;
    }
    // The predictor never looks at the decisions, so it runs over the whole block first, in
    // one tight loop; the decisions follow over what it left, each on its own window.
    double* in = inputs.data() + fill;
    double* pr = predictions.data() + fill;
    double* er = errors.data() + fill;
    run_widest([&]<typename Vector>() __attribute__((always_inline)) {
        double power = lms.power;
        // Leakage keeps the weights bounded when the signal is poorly conditioned.
        lms.run<Vector, true>(x, n, [&](int i, double xi, double p) {
            // Normalising by a peak that already includes this sample keeps a sudden loud
            // onset from throwing the weights off.
            if (xi * xi > power) {
                power = xi * xi;
            } else {
                power *= 0.9999;
                if (power < 1.0) power = 1.0;
            }
            const double e = xi - p;
            in[i] = xi;
            pr[i] = p;
            er[i] = e * e;
            return step_size * (xi - p) / (taps * power);
        });
        lms.power = power;
    });
    run_widest([&]<typename Vector>() __attribute__((always_inline)) {
        for (int i = 0; i < n; ++i) {
            if (output_pos == 0) decide<Vector>(fill + i);
            x[i] = outputs[output_pos];
            output_pos = output_pos + 1 == stride ? 0 : output_pos + 1;
        }
    });
    fill += n;
}

double ClickDetector::trimmed_mean(const double* e2, double& cut) noexcept {
    double m = 0.0;
    run_widest([&]<typename Vector>()
                   __attribute__((always_inline)) { m = trimmed_mean_with<Vector>(e2, cut); });
    return m;
}

template <typename Vector>
[[gnu::always_inline]] inline double ClickDetector::trimmed_mean_with(const double* e2,
                                                                      double& cut) noexcept {
    using Flags = FlagsOf<Vector>;
    // Leave out the 30 largest errors; the mean still divides by the full window, and a
    // window with fewer nonzero errors than that adds 0.01 for every one missing beyond the
    // first, and leaves out the oldest error besides. That keeps near-silence from being
    // judged against a mean of zero. Summing only what is left (rather than subtracting)
    // makes a window of exact zeros give exactly zero.
    // The search starts from the last window's cut: ten errors came and ten went since, so
    // the cut has moved only a few distinct values up or down.
    double c = cut > 0.0 ? cut : infinity;
    int count = 0, above = 0, equal = 0;
    count_around<Vector, Flags>(e2, c, count, above, equal);

    if (count <= trim_passes) {
        // Every nonzero error goes, and the missing passes take the oldest slot.
        const int missing = trim_passes - count;
        const bool oldest_goes = missing > 0;
        const int spare_passes = !oldest_goes ? 0 : e2[0] > 0.0 ? missing : missing - 1;
        double sum = 0.0;
        for (int k = 0; k < window_size; ++k)
            if (!(e2[k] > 0.0) && !(k == 0 && oldest_goes)) sum += e2[k];
        return sum / window_size + 0.01 * spare_passes;
    }

    // The smallest error left out, one distinct value at a time from the last cut.
    if (above >= trim_passes) {
        // Upwards: the next larger error until fewer than 30 lie above it.
        while (above >= trim_passes) {
            c = next_beyond<true, Vector>(e2, c);
            equal = count_equal<Vector, Flags>(e2, c);
            above -= equal;
        }
    } else if (above + equal < trim_passes) {
        // Downwards: the next smaller nonzero error until 30 lie at or above it.
        int at_least = above + equal;
        while (at_least < trim_passes) {
            c = next_beyond<false, Vector>(e2, c);
            equal = count_equal<Vector, Flags>(e2, c);
            above = at_least;
            at_least += equal;
        }
    }
    cut = c;

    // What is left: every error below the cut, and those equal to it that are not needed to
    // make up the 30.
    const int equal_kept = equal - (trim_passes - above);
    return (sum_below<Vector>(e2, c) + equal_kept * c) / window_size;
}

void ClickDetector::peak_decide(int end) noexcept {
    run_widest([&]<typename Vector>() __attribute__((always_inline)) { decide<Vector>(end); });
}

template <typename Vector>
[[gnu::always_inline]] inline void ClickDetector::decide(int end) noexcept {
    // The window is the samples at [end - window_size, end), oldest first.
    const int start = end - window_size;
    const double m = trimmed_mean_with<Vector>(errors.data() + start, cut);

    // The ten samples 55 down to 46 steps old, in the middle of the window, so that the
    // mean they are judged against covers errors from before and after them.
    const int first = start + window_size - delay;
    // A click is e² / m / threshold > 1. Where e² lies clearly above or below m * threshold
    // that is decided without dividing: the roundings of the two quotients and of the
    // products move the ratio by less than 2^-50, so only e² within 2^-48 of the bar is
    // worked out in full (and all of them when the bar is near underflow).
    const double bar = m * threshold;
    const bool bar_usable = bar >= 0x1p-900;
    const double clearly_above = bar * (1.0 + 0x1p-48);
    const double clearly_below = bar * (1.0 - 0x1p-48);
    for (int i = 0; i < stride; ++i) {
        const int j = first + i;
        const double e2 = errors[j];  // (inputs[j] - predictions[j])², as the predictor left it
        bool click;
        if (!(m > 0.0)) {
            click = inputs[j] - predictions[j] != 0.0;
        } else if (bar_usable && e2 > clearly_above) {
            click = true;
        } else if (bar_usable && e2 < clearly_below) {
            click = false;
        } else {
            click = e2 / m / threshold > 1.0;
        }
        if (click) {
            outputs[i] = predictions[j];
            ++replaced;
        } else {
            outputs[i] = inputs[j];
        }
    }
}

void ClickRemover::prepare(const StageFormat& format) {
    filter_ = std::make_unique<ClickDetector>(format.block_length);
}

void ClickRemover::set_parameters(const ClickRemoverParameters& p) {
    Design& d = design_.spare();
    d.on = p.on;
    d.threshold = std::exp(std::log(10.0) * p.threshold_db / 10.0);
}

void ClickRemover::publish() noexcept {
    design_.publish();
    if (filter_) filter_->threshold = design_.current().threshold;
}

void ClickRemover::process(std::span<double> block) noexcept {
    int32_t count = peak_count.load(std::memory_order_relaxed);
    if (filter_ && design_.current().on) {
        ClickDetector& f = *filter_;
        f.peak_block(block.data(), static_cast<int>(block.size()));
        count += f.replaced;
        f.replaced = 0;
    }
    peak_count.store(count % 10000, std::memory_order_relaxed);
}

}  // namespace ks
