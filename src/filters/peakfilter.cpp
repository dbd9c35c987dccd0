#include "filters/peakfilter.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "audio/waveiounit.h"
#include "settings/optionen.h"

namespace ks {

double tpeakfilter::peakstep(double x) noexcept {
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
    const double s = stepsize * (x - p) / (taps * power);
    // Leakage keeps the weights bounded when the signal is poorly conditioned.
    for (int i = 0; i < taps; ++i) {
        double w = weights[i] + s * h[-i];
        weights[i] = w * 0.9999;
    }
    history[head] = x;
    history[head + taps] = x;

    if (outputpos == 0) peakdecide();
    const double y = outputs[outputpos];
    const double e = x - p;
    inputwindow[windowpos] = x;
    predictionwindow[windowpos] = p;
    errorwindow[windowpos] = errorwindow[windowpos + windowsize] = e * e;
    head = head + 1 == taps ? 0 : head + 1;
    windowpos = windowpos + 1 == windowsize ? 0 : windowpos + 1;
    outputpos = outputpos + 1 == stride ? 0 : outputpos + 1;
    return y;
}

double tpeakfilter::trimmedmean(const double* e2) noexcept {
    // Leave out the 30 largest errors, the oldest first among equal ones; the mean still
    // divides by the full window, and a window with fewer nonzero errors than that adds 0.01
    // for every one missing beyond the first, and leaves out the oldest error besides. That
    // keeps near-silence from being judged against a mean of zero. Summing only what is left
    // (rather than subtracting) makes a window of exact zeros give exactly zero.
    //
    // The errors left out are found by selection on a copy of the nonzero ones; the sum then
    // runs oldest first over the rest, so it is the same to the last bit as one made by
    // taking out the largest error 30 times over.
    std::array<double, windowsize> positive;
    int count = 0;
    for (int k = 0; k < windowsize; ++k)
        if (e2[k] > 0.0) positive[count++] = e2[k];

    double sum = 0.0;
    if (count <= trimpasses) {
        // Every nonzero error goes, and the missing passes take the oldest slot.
        const int missing = trimpasses - count;
        const bool oldestgoes = missing > 0;
        const int sparepasses = !oldestgoes ? 0 : e2[0] > 0.0 ? missing : missing - 1;
        for (int k = 0; k < windowsize; ++k)
            if (!(e2[k] > 0.0) && !(k == 0 && oldestgoes)) sum += e2[k];
        return sum / windowsize + 0.01 * sparepasses;
    }
    std::nth_element(positive.begin(), positive.begin() + (trimpasses - 1),
                     positive.begin() + count, std::greater<double>());
    const double cut = positive[trimpasses - 1];  // the smallest error left out
    int above = 0;
    for (int k = 0; k < count; ++k) above += positive[k] > cut ? 1 : 0;
    int equalout = trimpasses - above;  // errors equal to `cut` left out, oldest first
    for (int k = 0; k < windowsize; ++k) {
        const double v = e2[k];
        if (v > cut) continue;
        if (v == cut && equalout > 0) {
            --equalout;
            continue;
        }
        sum += v;
    }
    return sum / windowsize;
}

void tpeakfilter::peakdecide() noexcept {
    // errorwindow[windowpos + k] holds the squared error windowsize - k steps old.
    const double m = trimmedmean(errorwindow.data() + windowpos);

    // The ten samples 55 down to 46 steps old, in the middle of the window, so that the
    // mean they are judged against covers errors from before and after them.
    int j = windowpos + windowsize - delay;
    if (j >= windowsize) j -= windowsize;
    for (int i = 0; i < stride; ++i) {
        const double e = inputwindow[j] - predictionwindow[j];
        const bool click = m > 0.0 ? e * e / m / threshold > 1.0 : e != 0.0;
        if (click) {
            outputs[i] = predictionwindow[j];
            ++replaced;
        } else {
            outputs[i] = inputwindow[j];
        }
        j = j + 1 == windowsize ? 0 : j + 1;
    }
}

void peakstage::rebuild(const tsettings& s) {
    if (!filter_) filter_ = std::make_unique<tpeakfilter>();
    // Position in dB: 10..30 gives a factor of 10..1000.
    filter_->threshold = std::exp(std::log(10.0) * s.pos(TrackBar9) / 10.0);
}

void peakstage::process(double* x, const tsettings& s) noexcept {
    int32_t count = peakcount.load(std::memory_order_relaxed);
    if (filter_ && s.checked(CheckBox7)) {
        tpeakfilter& f = *filter_;
        for (int i = 0; i < blocksize; ++i) x[i] = f.peakstep(x[i]);
        count += f.replaced;
        f.replaced = 0;
    }
    peakcount.store(count % 10000, std::memory_order_relaxed);
}

}  // namespace ks
