// The processing chain: the block buffer and the fixed order of filter stages that filter it
// in place, then the level meter.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <tuple>

#include "audio/block_snapshot.h"
#include "display/level_meter.h"
#include "filters/automatic_notch.h"
#include "filters/click_remover.h"
#include "filters/fir_filter_bank.h"
#include "filters/frequency_shifter.h"
#include "filters/hum_canceller.h"
#include "filters/iir_filter_bank.h"
#include "filters/mains_hum_remover.h"
#include "filters/noise_reduction.h"
#include "filters/spectral_noise_reduction.h"
#include "filters/tone_remover.h"

namespace ks {

struct ViewState;

constexpr int sample_rate = 11025;  // samples per second, mono
constexpr int block_size = 1024;    // samples per block (92.88 ms)

// Whether the chain takes blocks of `count` samples: any length that divides block_size, so
// that the work done once every block_size samples (the trackers' steps, the display's
// snapshot) falls on the same samples whatever the length.
constexpr bool chain_takes_blocks_of(int count) noexcept {
    return count >= 1 && count <= block_size && block_size % count == 0;
}

// Clip to 16 bits and round half to even, as every sample written to the output is; a value
// that is no finite number becomes 0.
// Inline, so that the loops converting whole blocks vectorise.
inline int16_t clip_round(double v) noexcept {
    // A NaN or infinity from a stage would be undefined in the conversion: silence instead.
    if (!std::isfinite(v)) return 0;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    // Adding and taking away 1.5 * 2^52 rounds half to even in the default rounding mode, as
    // nearbyint does, exactly for any value this small, without a call into the maths library.
    constexpr double round_half_even = 6755399441055744.0;
    return static_cast<int16_t>((v + round_half_even) - round_half_even);
}

// The fixed chain of filter stages and the one block buffer they filter in place.
//
// Threading: process_block() runs on the notification thread and holds `lock` while the
// stages and the level meter run, then publishes the block buffer into display_block. A new
// design is made outside the lock and made current (publish) under it. The block buffer itself
// belongs to the audio thread; other threads read display_block.
// The filter stages in the order they filter a block. A stage joins the chain here and
// nowhere else in the chain or the controller's rebuild.
using FilterStages =
    std::tuple<ClickRemover, IirFilterBank, FirFilterBank, ToneRemover, HumCanceller,
               MainsHumRemover,
               // After the hum is gone, so that its notches are free for
               // whistles; before the noise reduction, whose predictor would
               // keep a whistle as signal.
               AutomaticNotch, NoiseReduction, SpectralNoiseReduction, FrequencyShifter>;

class ProcessingChain {
  public:
    // Prepares every stage for the sample rate and the block size.
    explicit ProcessingChain(const ViewState& v);

    // The block into both halves of the buffer, then (unless bypassed) the stages, then
    // the level meter. `count` is a length chain_takes_blocks_of() (checked by the caller):
    // a shorter block fills the next `count` places of the halves, which are published for
    // the display each time they are full.
    void process_block(const int16_t* ring_block, int count = block_size) noexcept;
    // The same for a block that is already in doubles (the offline tool).
    void process_block(const double* block, int count = block_size) noexcept;

    double* input_half() noexcept { return block_buffer; }
    double* processed_half() noexcept { return block_buffer + block_size; }
    // The last block's filtered samples, inside the processed half.
    const double* last_processed() const noexcept {
        return block_buffer + block_size + last_start_;
    }

    // The last block_size samples before and after the stages, in step with display_block.
    double block_buffer[2 * block_size] = {};
    // The block buffer each time it has been filled, for the display.
    BlockSnapshot<2 * block_size> display_block;
    std::atomic<bool> bypass{false};
    // The item index of the level meter's mode ("Spitze", "Effektiv", "Dynamik"); the
    // controller hands it in with the stages' parameters.
    std::atomic<int> meter_mode{0};
    std::mutex lock;  // the chain lock

    template <class S>
    S& stage() noexcept {
        return std::get<S>(stages_);
    }
    template <class S>
    const S& stage() const noexcept {
        return std::get<S>(stages_);
    }
    // Calls f(stage) for every stage, in the order they filter a block.
    template <class F>
    void for_each_stage(F&& f) {
        std::apply([&f](auto&... stages) { (f(stages), ...); }, stages_);
    }

    LevelMeter levels;

  private:
    void make_room(int count) noexcept;
    // Runs the stages and the meter over the `count` samples from filled_ on.
    void run_stages(int count) noexcept;

    FilterStages stages_;
    int filled_ = 0;      // samples of the halves taken since they were last published
    int last_start_ = 0;  // where the last block lies in the halves
    const ViewState& view_;
};

}  // namespace ks
