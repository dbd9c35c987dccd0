#include "filters/tone_remover.h"

#include "filters/predictor_arithmetic.h"

namespace ks {

static_assert((TonePredictor::taps & (TonePredictor::taps - 1)) == 0);

template <typename Vector>
[[gnu::always_inline]] inline double TonePredictor::step(double x) noexcept {
    if (power < 1.0) power = 1.0;
    const double e = x - prediction;
    // One division: taps is a power of two, so e / taps / power has the same bits.
    const double g = step_size * (e / (taps * power));
    track_power(power, x);
    advance<Vector, false>(x, g);
    return e;
}

void ToneRemover::prepare(const StageFormat&) {
    // The predictor works sample by sample and holds no block-sized buffer.
}

void ToneRemover::process(std::span<double> block) noexcept {
    if (!design_.current().on) return;
    TonePredictor& t = predictor_;
    run_widest([&]<typename Vector>() __attribute__((always_inline)) {
        for (double& v : block) v = t.step<Vector>(v);
    });
}

}  // namespace ks
