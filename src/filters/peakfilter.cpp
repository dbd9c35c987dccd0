#include "filters/peakfilter.h"

#include <cmath>

#include "audio/waveiounit.h"
#include "settings/optionen.h"

namespace ks {

double tpeakfilter::peakstep(double x) noexcept {
    // history[head] holds the sample `taps` steps old, history[head - k] the one k steps old.
    double p = 0.0;
    for (int i = 0; i < taps; ++i) p += weights[i] * history[(head - i + taps) % taps];

    // Normalising by a peak that already includes this sample keeps a sudden loud onset
    // from throwing the weights off.
    if (x * x > power) {
        power = x * x;
    } else {
        power *= 0.9999;
        if (power < 1.0) power = 1.0;
    }
    const double s = stepsize * (x - p) / (taps * power);
    for (int i = 0; i < taps; ++i) weights[i] += s * history[(head - i + taps) % taps];
    // Leakage keeps the weights bounded when the signal is poorly conditioned.
    for (int i = 0; i < taps; ++i) weights[i] *= 0.9999;
    history[head] = x;

    if (outputpos == 0) peakdecide();
    const double y = outputs[outputpos];
    inputwindow[windowpos] = x;
    predictionwindow[windowpos] = p;
    head = (head + 1) % taps;
    windowpos = (windowpos + 1) % windowsize;
    outputpos = (outputpos + 1) % stride;
    return y;
}

void tpeakfilter::peakdecide() noexcept {
    // Entry (windowpos + k) mod windowsize holds the sample windowsize - k steps old.
    std::array<double, windowsize> e2;
    std::array<bool, windowsize> trimmed{};
    for (int k = 0; k < windowsize; ++k) {
        const int j = (windowpos + k) % windowsize;
        const double e = inputwindow[j] - predictionwindow[j];
        e2[k] = e * e;
    }

    // Leave out the 30 largest errors; the mean still divides by the full window, and a
    // window with fewer nonzero errors than passes adds 0.01 per spare pass, which keeps
    // near-silence from being judged against a mean of zero. Summing only what is left
    // (rather than subtracting) makes a window of exact zeros give exactly zero.
    int sparepasses = 0;
    for (int pass = 0; pass < trimpasses; ++pass) {
        int idx = -1;
        for (int k = 0; k < windowsize; ++k)
            if (!trimmed[k] && e2[k] > 0.0 && (idx < 0 || e2[k] > e2[idx])) idx = k;
        if (idx < 0) {
            if (trimmed[0]) ++sparepasses;
            idx = 0;
        }
        trimmed[idx] = true;
    }
    double sum = 0.0;
    for (int k = 0; k < windowsize; ++k)
        if (!trimmed[k]) sum += e2[k];
    const double m = sum / windowsize + 0.01 * sparepasses;

    // The ten samples 55 down to 46 steps old, in the middle of the window, so that the
    // mean they are judged against covers errors from before and after them.
    for (int i = 0; i < stride; ++i) {
        const int j = (windowpos + windowsize - delay + i) % windowsize;
        const double e = inputwindow[j] - predictionwindow[j];
        const bool click = m > 0.0 ? e * e / m / threshold > 1.0 : e != 0.0;
        if (click) {
            outputs[i] = predictionwindow[j];
            ++replaced;
        } else {
            outputs[i] = inputwindow[j];
        }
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
