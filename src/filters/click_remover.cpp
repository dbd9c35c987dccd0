#include "filters/click_remover.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "filters/predictor_arithmetic.h"
#include "filters/vector_width.h"

namespace ks {

namespace {

// Passes over a window of squared errors for the trimmed mean, two errors to a vector
// register and two registers at a time: no branches, and no compare waits on the one before.
constexpr int window = ClickDetector::window_size;
static_assert(window % 4 == 0);
constexpr double infinity = std::numeric_limits<double>::infinity();

// The errors k and k + 1, and k + 2 and k + 3.
void load(const double* e2, int k, Two& a, Two& b) noexcept {
    std::memcpy(&a, e2 + k, sizeof a);
    std::memcpy(&b, e2 + k + 2, sizeof b);
}

// The total of two registers of counts. (A compare gives -1 for true, so subtracting its
// result counts.)
int count_of(TwoFlags a, TwoFlags b) noexcept {
    const TwoFlags s = a + b;
    return static_cast<int>(s[0] + s[1]);
}

// How many errors are nonzero, how many lie above c, and how many equal it.
void count_around(const double* e2, double c, int& nonzero, int& above, int& equal) noexcept {
    const Two cc = {c, c}, zero = {0.0, 0.0};
    TwoFlags n0 = {}, n1 = {}, a0 = {}, a1 = {}, q0 = {}, q1 = {};
    for (int k = 0; k < window; k += 4) {
        Two v0, v1;
        load(e2, k, v0, v1);
        n0 -= v0 > zero;
        n1 -= v1 > zero;
        a0 -= v0 > cc;
        a1 -= v1 > cc;
        q0 -= v0 == cc;
        q1 -= v1 == cc;
    }
    nonzero = count_of(n0, n1);
    above = count_of(a0, a1);
    equal = count_of(q0, q1);
}

// The nearest error beyond c: upwards the smallest above it (infinity when there is none),
// downwards the largest nonzero one below it (0 when there is none).
template <bool upwards>
double next_beyond(const double* e2, double c) noexcept {
    const double none = upwards ? infinity : 0.0;
    const Two cc = {c, c}, nothing = {none, none};
    // a lies beyond b.
    const auto beyond = [](Two a, Two b) {
        if constexpr (upwards) return a > b;
        return a < b;
    };
    Two m0 = nothing, m1 = nothing;
    for (int k = 0; k < window; k += 4) {
        Two v0, v1;
        load(e2, k, v0, v1);
        v0 = beyond(v0, cc) ? v0 : nothing;
        v1 = beyond(v1, cc) ? v1 : nothing;
        m0 = beyond(m0, v0) ? v0 : m0;
        m1 = beyond(m1, v1) ? v1 : m1;
    }
    if constexpr (upwards) return std::min(std::min(m0[0], m0[1]), std::min(m1[0], m1[1]));
    return std::max(std::max(m0[0], m0[1]), std::max(m1[0], m1[1]));
}

int count_equal(const double* e2, double c) noexcept {
    const Two cc = {c, c};
    TwoFlags q0 = {}, q1 = {};
    for (int k = 0; k < window; k += 4) {
        Two v0, v1;
        load(e2, k, v0, v1);
        q0 -= v0 == cc;
        q1 -= v1 == cc;
    }
    return count_of(q0, q1);
}

// The sum of the errors below c, in four partial sums added pairwise.
double sum_below(const double* e2, double c) noexcept {
    const Two cc = {c, c}, zero = {0.0, 0.0};
    Two s0 = zero, s1 = zero;
    for (int k = 0; k < window; k += 4) {
        Two v0, v1;
        load(e2, k, v0, v1);
        s0 += v0 < cc ? v0 : zero;
        s1 += v1 < cc ? v1 : zero;
    }
    const Two s = s0 + s1;
    return s[0] + s[1];
}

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
    for (int i = 0; i < n; ++i) {
        if (output_pos == 0) peak_decide(fill + i);
        x[i] = outputs[output_pos];
        output_pos = output_pos + 1 == stride ? 0 : output_pos + 1;
    }
    fill += n;
}

double ClickDetector::trimmed_mean(const double* e2, double& cut) noexcept {
    // Leave out the 30 largest errors; the mean still divides by the full window, and a
    // window with fewer nonzero errors than that adds 0.01 for every one missing beyond the
    // first, and leaves out the oldest error besides. That keeps near-silence from being
    // judged against a mean of zero. Summing only what is left (rather than subtracting)
    // makes a window of exact zeros give exactly zero.
    // The search starts from the last window's cut: ten errors came and ten went since, so
    // the cut has moved only a few distinct values up or down.
    double c = cut > 0.0 ? cut : infinity;
    int count = 0, above = 0, equal = 0;
    count_around(e2, c, count, above, equal);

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
            c = next_beyond<true>(e2, c);
            equal = count_equal(e2, c);
            above -= equal;
        }
    } else if (above + equal < trim_passes) {
        // Downwards: the next smaller nonzero error until 30 lie at or above it.
        int at_least = above + equal;
        while (at_least < trim_passes) {
            c = next_beyond<false>(e2, c);
            equal = count_equal(e2, c);
            above = at_least;
            at_least += equal;
        }
    }
    cut = c;

    // What is left: every error below the cut, and those equal to it that are not needed to
    // make up the 30.
    const int equal_kept = equal - (trim_passes - above);
    return (sum_below(e2, c) + equal_kept * c) / window_size;
}

void ClickDetector::peak_decide(int end) noexcept {
    // The window is the samples at [end - window_size, end), oldest first.
    const int start = end - window_size;
    const double m = trimmed_mean(errors.data() + start, cut);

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
