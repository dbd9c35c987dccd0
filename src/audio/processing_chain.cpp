#include "audio/processing_chain.h"

#include <cmath>
#include <mutex>
#include <span>

#include "audio/denormals.h"
#include "settings/settings_model.h"
#include "settings/view_state.h"

namespace ks {

ProcessingChain::ProcessingChain(const SettingsModel& s, const ViewState& v)
    : settings_(s), view_(v) {
    const StageFormat format{.sample_rate_hz = sample_rate, .block_length = block_size};
    peak.prepare(format);
    iir.prepare(format);
    fir.prepare(format);
    tone.prepare(format);
    hum.prepare(format);
    mains_hum.prepare(format);
    auto_notch.prepare(format);
    noise.prepare(format);
    spectral.prepare(format);
    shift.prepare(format);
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
        const std::span<double> block(x, block_size);
        peak.process(block);
        iir.process(block);
        fir.process(block);
        tone.process(block);
        hum.process(block);
        mains_hum.process(block);
        // After the hum is gone, so that its notches are free for whistles; before the noise
        // reduction, whose predictor would keep a whistle as signal.
        auto_notch.process(block);
        noise.process(block);
        spectral.process(block);
        shift.process(block);
    }
    levels.level_update(block_buffer, view_.view_mode.load(),
                        settings_.item_index(level_meter_mode));
    display_block.publish(block_buffer);
}

}  // namespace ks
