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

void ProcessingChain::process_block(const int16_t* ring_block, int count) noexcept {
    make_room(count);
    double* in = input_half() + filled_;
    double* out = processed_half() + filled_;
    for (int i = 0; i < count; ++i) in[i] = out[i] = static_cast<double>(ring_block[i]);
    run_stages(count);
}

void ProcessingChain::process_block(const double* block, int count) noexcept {
    make_room(count);
    double* in = input_half() + filled_;
    double* out = processed_half() + filled_;
    for (int i = 0; i < count; ++i) in[i] = out[i] = block[i];
    run_stages(count);
}

void ProcessingChain::make_room(int count) noexcept {
    // Blocks whose length changed on the way may not fill the halves exactly: one that would
    // run past their end starts them afresh instead.
    if (filled_ + count > block_size) filled_ = 0;
}

void ProcessingChain::run_stages(int count) noexcept {
    // Whoever calls, the block work never crawls through denormal numbers as a loud signal
    // decays into silence.
    ScopedNoDenormals no_denormals;
    std::lock_guard<std::mutex> g(lock);
    const int first = filled_;
    if (!bypass.load()) {
        const std::span<double> block(processed_half() + first, static_cast<size_t>(count));
        std::apply([block](auto&... stages) { (stages.process(block), ...); }, stages_);
    }
    levels.level_update(block_buffer, view_.view_mode.load(), meter_mode.load(), first, count);
    last_start_ = first;
    filled_ += count;
    // The display always sees whole block_size stretches, taken at the same samples whatever
    // the block length.
    if (filled_ == block_size) {
        display_block.publish(block_buffer);
        filled_ = 0;
    }
}

}  // namespace ks
