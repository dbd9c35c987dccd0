/*
 * Checks that the whole processing chain gives the same bits whether its vector code runs two or
 * four doubles per register. run_chain sets the width preference, builds a ProgramCore with every
 * stage switched on, and feeds it twelve blocks of a fixed integer-valued signal through
 * filter_block. After each block it collects last_filtered into one vector. The test runs this
 * both ways for three FIR lengths and compares the results byte for byte, and skips on processors
 * without AVX2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "filters/vector_width.h"

namespace ks {
namespace {

// The whole chain with every stage on, over blocks of tones, noise-like steps and clicks;
// the processed halves of every block, in order.
std::vector<double> run_chain(int fir_length_index, bool two_wide) {
    prefer_two_wide(two_wide);
    ProgramCore k;
    for (auto [id, v] : std::initializer_list<std::pair<int, int>>{{click_remover_on, 1},
                                                                   {iir_highpass_on, 1},
                                                                   {iir_highpass_order, 5},
                                                                   {iir_lowpass_on, 1},
                                                                   {iir_lowpass_order, 5},
                                                                   {iir_band1_on, 1},
                                                                   {iir_band1_lock_on, 1},
                                                                   {iir_band2_on, 1},
                                                                   {iir_band2_lock_on, 1},
                                                                   {fir_highpass_on, 1},
                                                                   {fir_lowpass_on, 1},
                                                                   {fir_band1_on, 1},
                                                                   {fir_band2_on, 1},
                                                                   {tone_on, 1},
                                                                   {hum_mode, 4},
                                                                   {noise_gate_on, 1},
                                                                   {noise_gate_auto_on, 1},
                                                                   {noise_adaptive_on, 1},
                                                                   {shift_on, 1}})
        k.set_control(id, v);
    // fir_taps takes an index into the available FIR lengths, not a tap count; the caller passes
    // 4, 5 or 9.
    k.set_control(fir_taps, fir_length_index);
    // Rebuilds are released and the filter settings applied only after every control above is in
    // place.
    k.hold_rebuilds(false);
    k.apply_filter_settings(-1);
    k.set_shift(150.0);
    std::vector<double> out;
    double block[block_size];
    for (int n = 0; n < 12; ++n) {
        for (int i = 0; i < block_size; ++i) {
            const int t = n * block_size + i;
            // Sines of 6000 and 2000, a step term of 400 × (0..12 − 6) (so within ±2400), and a
            // 12000 click wherever t is a multiple of 997. For example, at t = 0 the sines are 0,
            // the step is 400 × −6 = −2400 and the click adds 12000, giving 9600. The peak sum of
            // 22400 stays inside int16_t.
            block[i] =
                static_cast<int16_t>(6000.0 * std::sin(0.57 * t) + 2000.0 * std::sin(0.0285 * t) +
                                     400.0 * ((t * 7919) % 13 - 6) + (t % 997 == 0 ? 12000 : 0));
        }
        k.filter_block(block);
        const double* half = k.last_filtered();
        // Appends the processed half of each block in order, so out ends with 12 × block_size
        // values.
        out.insert(out.end(), half, half + block_size);
    }
    // Puts the preference back to false, so no later code inherits this run's choice.
    prefer_two_wide(false);
    return out;
}

// Where the processor has AVX2 the predictors, the click remover's passes and the direct-form
// filters run four doubles to a register; the output must keep every bit of the two-wide run.
TEST(VectorWidth, FourWideGivesTheBitsOfTwoWide) {
    if (!four_wide_available()) GTEST_SKIP() << "no AVX2 here";
    for (const int fir_length_index : {4, 5, 9}) {  // 17, 33 (direct form) and 513 taps
        SCOPED_TRACE(fir_length_index);
        const std::vector<double> two = run_chain(fir_length_index, true);
        const std::vector<double> four = run_chain(fir_length_index, false);
        ASSERT_EQ(two.size(), four.size());
        // memcmp compares raw bytes, so it also tells −0.0 from +0.0 and catches NaNs, which
        // EXPECT_EQ on doubles would not.
        EXPECT_EQ(std::memcmp(two.data(), four.data(), two.size() * sizeof(double)), 0);
    }
}

}  // namespace
}  // namespace ks
