#include "audio/processing_chain.h"

#include <cmath>
#include <mutex>
#include <span>

#include "audio/denormals.h"
#include "settings/view_state.h"

namespace ks {

namespace {

template <class... Stages>
constexpr bool all_stages(std::tuple<Stages...>*) {
    return (Stage<Stages> && ...);
}
static_assert(all_stages(static_cast<FilterStages*>(nullptr)),
              "every member of the chain is a filter stage");

}  // namespace

ProcessingChain::ProcessingChain(const ViewState& v) : view_(v) {
    const StageFormat format{.sample_rate_hz = sample_rate, .block_length = block_size};
    for_each_stage([&format](auto& stage) { stage.prepare(format); });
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
        std::apply([block](auto&... stages) { (stages.process(block), ...); }, stages_);
    }
    levels.level_update(block_buffer, view_.view_mode.load(), meter_mode.load());
    display_block.publish(block_buffer);
}

}  // namespace ks
