#include "audio/processing_chain.h"

#include <cmath>
#include <mutex>

#include "audio/denormals.h"
#include "settings/settings_model.h"
#include "settings/view_state.h"

namespace ks {

int16_t clip_round(double v) noexcept {
    // A NaN or infinity from a stage would be undefined in the conversion: silence instead.
    if (!std::isfinite(v)) return 0;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<int16_t>(std::nearbyint(v));
}

void ProcessingChain::process_block(const int16_t* ring_block) noexcept {
    double* in = input_half();
    double* out = processed_half();
    for (int i = 0; i < block_size; ++i) in[i] = out[i] = static_cast<double>(ring_block[i]);
    run_stages();
}

void ProcessingChain::process_block(const double* block) noexcept {
    double* in = input_half();
    double* out = processed_half();
    for (int i = 0; i < block_size; ++i) in[i] = out[i] = block[i];
    run_stages();
}

void ProcessingChain::run_stages() noexcept {
    // Whoever calls, the block work never crawls through denormal numbers as a loud signal
    // decays into silence.
    ScopedNoDenormals no_denormals;
    std::lock_guard<std::mutex> g(lock);
    if (!bypass.load()) {
        double* x = processed_half();
        peak.process(x, settings_);
        iir.process(x, settings_);
        fir.process(x, settings_);
        tone.process(x, settings_);
        hum.process(x, settings_);
        noise.process(x, settings_);
        shift.process(x, settings_);
    }
    levels.level_update(block_buffer, view_.view_mode.load(),
                        settings_.item_index(level_meter_mode));
    display_block.publish(block_buffer);
}

}  // namespace ks
