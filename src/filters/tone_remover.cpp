#include "filters/tone_remover.h"

#include "filters/predictor_arithmetic.h"

namespace ks {

static_assert((TonePredictor::taps & (TonePredictor::taps - 1)) == 0);

double TonePredictor::tone_step(double x) noexcept {
    const double* h = history.data() + head;
    const double y = dot_product<taps>(h, weights.data());
    if (power < 1.0) power = 1.0;
    const double e = x - y;
    // One division: taps is a power of two, so e / taps / power has the same bits.
    const double g = step_size * (e / (taps * power));
    for (int i = 0; i < taps; ++i) weights[i] += g * h[i];
    track_power(power, x);
    head = head == 0 ? taps - 1 : head - 1;
    history[head] = history[head + taps] = x;
    return e;
}

void ToneRemover::prepare(const StageFormat&) {
    // The predictor works sample by sample and holds no block-sized buffer.
}

void ToneRemover::process(std::span<double> block) noexcept {
    if (!design_.current().on) return;
    TonePredictor& t = predictor_;
    for (double& v : block) v = t.tone_step(v);
}

}  // namespace ks
