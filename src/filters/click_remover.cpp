#include "filters/click_remover.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ks {

namespace {

// Passes over a window of squared errors for the trimmed mean. Four lanes each, so that the
// compares of one pass do not wait on each other; the lanes' order does not matter to a
// smallest or largest value or to a count.
constexpr int window = ClickDetector::window_size;
static_assert(window % 4 == 0);

int count_equal(const double* e2, double c) noexcept {
    int n = 0;
    for (int k = 0; k < window; ++k) n += e2[k] == c ? 1 : 0;
    return n;
}

// The smallest error above c, and how many errors equal it.
double next_above(const double* e2, double c, int& equal) noexcept {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double m[4] = {infinity, infinity, infinity, infinity};
    int n[4] = {};
    for (int k = 0; k < window; k += 4)
        for (int l = 0; l < 4; ++l) {
            const double v = e2[k + l] > c ? e2[k + l] : infinity;
            n[l] = v < m[l] ? 1 : v == m[l] ? n[l] + 1 : n[l];
            m[l] = v < m[l] ? v : m[l];
        }
    double best = m[0];
    for (int l = 1; l < 4; ++l) best = m[l] < best ? m[l] : best;
    equal = 0;
    for (int l = 0; l < 4; ++l) equal += m[l] == best ? n[l] : 0;
    // Lanes with nothing above c read as infinity too; an error of infinity is counted plainly.
    if (best == infinity) equal = count_equal(e2, best);
    return best;
}

// The largest nonzero error below c, and how many errors equal it.
double next_below(const double* e2, double c, int& equal) noexcept {
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    int n[4] = {};
    for (int k = 0; k < window; k += 4)
        for (int l = 0; l < 4; ++l) {
            const double v = e2[k + l] < c && e2[k + l] > 0.0 ? e2[k + l] : 0.0;
            n[l] = v > m[l] ? 1 : v == m[l] ? n[l] + 1 : n[l];
            m[l] = v > m[l] ? v : m[l];
        }
    double best = m[0];
    for (int l = 1; l < 4; ++l) best = m[l] > best ? m[l] : best;
    equal = 0;
    for (int l = 0; l < 4; ++l) equal += m[l] == best ? n[l] : 0;
    return best;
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
    history = {};
    outputs = {};
    weights = {};
    head = 0;
    output_pos = 0;
    power = 0.0;
    replaced = 0;
    cut = 0.0;
}

double ClickDetector::predict(double x) noexcept {
    // h[-i] is the sample i steps old for i = 1..31, and h[0] the one `taps` steps old (the
    // slot the current sample is about to take).
    double* h = history.data() + head + taps;
    double p = 0.0;
    for (int i = 0; i < taps; ++i) p += weights[i] * h[-i];

    // Normalising by a peak that already includes this sample keeps a sudden loud onset
    // from throwing the weights off.
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
        if (power < 1.0) power = 1.0;
    }
    const double s = step_size * (x - p) / (taps * power);
    // Leakage keeps the weights bounded when the signal is poorly conditioned.
    for (int i = 0; i < taps; ++i) {
        double w = weights[i] + s * h[-i];
        weights[i] = w * 0.9999;
    }
    history[head] = x;
    history[head + taps] = x;
    head = head + 1 == taps ? 0 : head + 1;
    return p;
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
    for (int i = 0; i < n; ++i) {
        const double p = predict(x[i]);
        const double e = x[i] - p;
        in[i] = x[i];
        pr[i] = p;
        er[i] = e * e;
    }
    for (int i = 0; i < n; ++i) {
        if (output_pos == 0) peak_decide(fill + i);
        x[i] = outputs[output_pos];
        output_pos = output_pos + 1 == stride ? 0 : output_pos + 1;
    }
    fill += n;
}

double ClickDetector::peak_step(double x) noexcept {
    peak_block(&x, 1);
    return x;
}

double ClickDetector::trimmed_mean(const double* e2, double& cut) noexcept {
    // Leave out the 30 largest errors, the oldest first among equal ones; the mean still
    // divides by the full window, and a window with fewer nonzero errors than that adds 0.01
    // for every one missing beyond the first, and leaves out the oldest error besides. That
    // keeps near-silence from being judged against a mean of zero. Summing only what is left
    // (rather than subtracting) makes a window of exact zeros give exactly zero.
    // The search starts from the last window's cut: ten errors came and ten went since, so
    // the cut has moved only a few distinct values up or down.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    double c = cut > 0.0 ? cut : infinity;
    int count = 0, above = 0, equal = 0;
    for (int k = 0; k < window_size; ++k) {
        count += e2[k] > 0.0 ? 1 : 0;
        above += e2[k] > c ? 1 : 0;
        equal += e2[k] == c ? 1 : 0;
    }

    double sum = 0.0;
    if (count <= trim_passes) {
        // Every nonzero error goes, and the missing passes take the oldest slot.
        const int missing = trim_passes - count;
        const bool oldest_goes = missing > 0;
        const int spare_passes = !oldest_goes ? 0 : e2[0] > 0.0 ? missing : missing - 1;
        for (int k = 0; k < window_size; ++k)
            if (!(e2[k] > 0.0) && !(k == 0 && oldest_goes)) sum += e2[k];
        return sum / window_size + 0.01 * spare_passes;
    }

    // The smallest error left out, one distinct value at a time from the last cut; each
    // step is one pass without branches over the window.
    if (above >= trim_passes) {
        // Upwards: the next larger error until fewer than 30 lie above it.
        while (above >= trim_passes) {
            c = next_above(e2, c, equal);
            above -= equal;
        }
    } else if (above + equal < trim_passes) {
        // Downwards: the next smaller nonzero error until 30 lie at or above it.
        int at_least = above + equal;
        while (at_least < trim_passes) {
            c = next_below(e2, c, equal);
            above = at_least;
            at_least += equal;
        }
    }
    cut = c;

    // The sum runs oldest first over what is left, so it is the same to the last bit as one
    // made after taking out the largest error 30 times over. Adding 0.0 for an error left
    // out changes no sum of errors (none is -0.0).
    int equal_out = trim_passes - above;  // errors equal to the cut left out, oldest first
    for (int k = 0; k < window_size; ++k) {
        const double v = e2[k];
        const bool tie = v == c && equal_out > 0;
        equal_out -= tie ? 1 : 0;
        sum += v > c || tie ? 0.0 : v;
    }
    return sum / window_size;
}

void ClickDetector::peak_decide(int end) noexcept {
    // The window is the samples at [end - window_size, end), oldest first.
    const int start = end - window_size;
    const double m = trimmed_mean(errors.data() + start, cut);

    // The ten samples 55 down to 46 steps old, in the middle of the window, so that the
    // mean they are judged against covers errors from before and after them.
    const int first = start + window_size - delay;
    for (int i = 0; i < stride; ++i) {
        const int j = first + i;
        const double e = inputs[j] - predictions[j];
        const bool click = m > 0.0 ? e * e / m / threshold > 1.0 : e != 0.0;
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
