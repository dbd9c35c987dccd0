#include "filters/tone_remover.h"

#include "filters/predictor_arithmetic.h"

namespace ks {

static_assert((TonePredictor::taps & (TonePredictor::taps - 1)) == 0);

void ToneRemover::prepare(const StageFormat&) {
    // The predictor works sample by sample and holds no block-sized buffer.
}

void ToneRemover::process(std::span<double> block) noexcept {
    if (!design_.current().on) return;
    TonePredictor& t = predictor_;
    double* x = block.data();
    const int n = static_cast<int>(block.size());
    run_widest([&]<typename Vector>() __attribute__((always_inline)) {
        double power = t.power;
        const double step_size = t.step_size;
        t.run<Vector, false>(x, n, [&](int i, double xi, double prediction) {
            if (power < 1.0) power = 1.0;
            const double e = xi - prediction;
            // One division: taps is a power of two, so e / taps / power has the same bits.
            const double g = step_size * (e / (TonePredictor::taps * power));
            track_power(power, xi);
            x[i] = e;
            return g;
        });
        t.power = power;
    });
}

}  // namespace ks
