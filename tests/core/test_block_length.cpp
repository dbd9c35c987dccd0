// The chain sounds the same whatever the length of the blocks it is handed: what the stages do
// once every 1024 samples (the band filters' snapping, the mains hum remover's frames, the
// display's snapshot) falls on the same samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "audio/processing_chain.h"
#include "settings/view_state.h"

using namespace ks;

namespace {

// Hum with harmonics, a whistle that drifts, a voice-like burst, hiss and a few clicks: enough
// to move every tracker.
std::vector<double> test_signal() {
    // Fifty-four whole blocks, so every length tried (512, 256, 128) divides the signal and no
    // tail is dropped.
    const int n = 54 * block_size;  // about 5 s
    std::vector<double> x(n);
    std::mt19937 random(7);
    std::normal_distribution<double> hiss(0.0, 600.0);
    double whistle = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        // The phase sums the instantaneous frequency, which rises 40 Hz a second: about 1380 Hz by
        // 5 s. Band 0, locked near 1100 or 1150 Hz, has something to follow.
        whistle += 2.0 * M_PI * (1180.0 + 40.0 * t) / sample_rate;
        double v = 3000.0 * std::sin(2.0 * M_PI * 50.02 * t) +
                   1200.0 * std::sin(2.0 * M_PI * 150.06 * t + 0.3) + 2500.0 * std::sin(whistle) +
                   hiss(random);
        // A 310 Hz burst near band 1's 300 or 330 Hz centre. Its envelope sin(πt) is zero at 2 s
        // and 3 s and peaks at 2.5 s.
        if (t > 2.0 && t < 3.2) v += 6000.0 * std::sin(2.0 * M_PI * 310.0 * t) * std::sin(M_PI * t);
        // Clicks at samples 4000, 13001, 22002 and so on. 9001 is not a multiple of any block
        // length tried, so they land at different offsets within blocks.
        if (i % 9001 == 4000) v += 20000.0;
        x[static_cast<size_t>(i)] = v;
    }
    return x;
}

// What one run leaves behind that can be compared between runs: the 16-bit output and the state
// read once the whole signal has passed.
struct ChainRun {
    std::vector<int16_t> output;
    double snapshot[2 * block_size];
    double input_level, processed_level;
    double band_centres[2];
};

// Feeds x in pieces of length samples and collects each piece's processed output rounded to 16
// bits. A remainder shorter than length would be skipped.
ChainRun run_chain(const std::function<void(ProcessingChain&)>& set, int length,
                   const std::vector<double>& x) {
    ViewState view;
    view.view_mode = 2;  // the level meter measures
    auto chain = std::make_unique<ProcessingChain>(view);
    set(*chain);
    ChainRun r{};
    for (size_t at = 0; at + static_cast<size_t>(length) <= x.size(); at += length) {
        chain->process_block(x.data() + at, length);
        const double* y = chain->last_processed();
        for (int i = 0; i < length; ++i) r.output.push_back(clip_round(y[i]));
    }
    // The snapshot is the last display block published, which both runs must have reached.
    EXPECT_TRUE(chain->display_block.read(r.snapshot));
    r.input_level = chain->levels.input_level;
    r.processed_level = chain->levels.processed_level;
    r.band_centres[0] = chain->stage<IirFilterBank>().band_centre(1);
    r.band_centres[1] = chain->stage<IirFilterBank>().band_centre(2);
    return r;
}

// Installs p in stage S by setting the parameters and then publishing them.
template <class S>
void use(ProcessingChain& c, const StageParameters<S>& p) {
    c.stage<S>().set_parameters(p);
    c.stage<S>().publish();
}

// Every stage on except those that filter by FFT over the block (the FIR bank from 34 taps on,
// and the frequency shifter's Hilbert filter).
void every_stage_direct(ProcessingChain& c) {
    use<ClickRemover>(c, {.on = true, .threshold_db = 10.0});
    IirParameters iir;
    iir.highpass_on = iir.lowpass_on = true;
    iir.highpass_hz = 100.0;
    iir.lowpass_hz = 3000.0;
    iir.band[0] = {.on = true, .stop_on = true, .lock_on = true, .centre_hz = 1150.0};
    iir.band[1] = {.on = false, .lock_on = true, .centre_hz = 330.0};
    use<IirFilterBank>(c, iir);
    // 33 taps stays below the 34 from which the FIR bank filters by FFT.
    use<FirFilterBank>(c, {.highpass_on = true, .highpass_hz = 200.0, .taps = 33});
    use<ToneRemover>(c, {.on = true});
    use<HumCanceller>(c, {.mode = HumMode::free_running, .frequency_hz = 100.0});
    use<MainsHumRemover>(c, {.on = true, .mains = MainsFrequency::automatic});
    // A shorter steadiness time than the notch tests use, so the notch may act within the 5 s
    // signal.
    use<AutomaticNotch>(c, {.on = true, .steady_seconds = 0.3});
    use<NoiseReduction>(c, {.adaptive_on = true, .gate_on = true, .gate_auto = true});
    use<SpectralNoiseReduction>(c, {.on = true, .reduction_db = 20.0});
}

struct Case {
    const char* name;
    std::function<void(ProcessingChain&)> set;
    bool by_fft;  // a filter's FFT then spans each block, and the last bits may differ
};

// Each case sets the chain once per run. Only the case with by_fft set is allowed small
// differences.
const Case cases[] = {
    {"nothing_on", [](ProcessingChain&) {}, false},
    {"snapping_bands",
     [](ProcessingChain& c) {
         IirParameters iir;
         iir.band[0] = {.on = true, .lock_on = true, .centre_hz = 1100.0};
         iir.band[1] = {.on = true, .lock_on = true, .centre_hz = 300.0};
         use<IirFilterBank>(c, iir);
     },
     false},
    {"mains_hum_at_50",
     [](ProcessingChain& c) {
         use<MainsHumRemover>(c, {.on = true, .mains = MainsFrequency::hz_50});
     },
     false},
    {"every_stage_direct", every_stage_direct, false},
    {"every_stage_with_ffts",
     [](ProcessingChain& c) {
         every_stage_direct(c);
         // 257 taps takes the FIR bank onto its FFT path, replacing the 33-tap design set just
         // before.
         use<FirFilterBank>(c, {.highpass_on = true, .highpass_hz = 200.0, .taps = 257});
         use<FrequencyShifter>(c, {.on = true, .shift_hz = 150.0});
     },
     true},
};

// googletest calls this to show a Case by its name in failure messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class BlockLength : public testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(BlockLength, SoundsAsWithWholeBlocks) {
    const auto& [c, length] = GetParam();
    // Static, so the signal is built once for all instantiations rather than once per test.
    static const std::vector<double> x = test_signal();
    // The reference: the same settings fed whole 1024-sample blocks.
    const ChainRun whole = run_chain(c.set, block_size, x);
    const ChainRun part = run_chain(c.set, length, x);
    ASSERT_EQ(part.output.size(), whole.output.size());

    if (!c.by_fft) {
        EXPECT_EQ(part.output, whole.output);
        for (int i = 0; i < 2 * block_size; ++i)
            ASSERT_EQ(part.snapshot[i], whole.snapshot[i]) << "display sample " << i;
        EXPECT_EQ(part.input_level, whole.input_level);
        EXPECT_EQ(part.processed_level, whole.processed_level);
        EXPECT_EQ(part.band_centres[0], whole.band_centres[0]);
        EXPECT_EQ(part.band_centres[1], whole.band_centres[1]);
        return;
    }
    // The FFTs add in another order: at most one step of 16 bits, in at most 0.1 % of the
    // samples.
    size_t differ = 0;
    // Each sample may differ by at most one step. The count of differing samples is checked below.
    for (size_t i = 0; i < whole.output.size(); ++i) {
        const int d = std::abs(part.output[i] - whole.output[i]);
        ASSERT_LE(d, 1) << "sample " << i;
        differ += d != 0 ? 1 : 0;
    }
    // For 55296 samples that allows at most 55 differing ones.
    EXPECT_LE(differ, whole.output.size() / 1000);
    // The display still shows the same 1024 input samples.
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(part.snapshot[i], whole.snapshot[i]);
}

// Every case with each length. Names read like snapping_bands_256.
INSTANTIATE_TEST_SUITE_P(Chain, BlockLength,
                         testing::Combine(testing::ValuesIn(cases), testing::Values(512, 256, 128)),
                         [](const testing::TestParamInfo<BlockLength::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(BlockLength, TheChainTakesTheLengthsThatDivideTheDisplayBlock) {
    // Powers of two from 1 up to block_size are accepted.
    for (int n = 1; n <= block_size; n *= 2) EXPECT_TRUE(chain_takes_blocks_of(n)) << n;
    // Zero, negatives, non-powers of two and lengths above block_size are refused.
    for (int n : {0, -128, 3, 100, 1000, 1536, 2048}) EXPECT_FALSE(chain_takes_blocks_of(n)) << n;
}

TEST(BlockLength, AWholeBlockAfterShortOnesStartsTheHalvesAfresh) {
    ViewState view;
    auto chain = std::make_unique<ProcessingChain>(view);
    const std::vector<double> x = test_signal();
    // Three 128-sample pieces fill 384 samples of the half-block.
    for (int i = 0; i < 3; ++i) chain->process_block(x.data() + 128 * i, 128);
    // The third piece was written starting 256 samples into the processed half.
    EXPECT_EQ(chain->last_processed(), chain->processed_half() + 256);
    const uint64_t published = chain->display_block.published();
    // A whole block after the partial fill starts at the half's beginning rather than continuing
    // at 384.
    chain->process_block(x.data() + 384, block_size);
    EXPECT_EQ(chain->last_processed(), chain->processed_half());
    // The whole block publishes exactly one display snapshot.
    EXPECT_EQ(chain->display_block.published(), published + 1);
    // The input half now holds just the whole block, samples 384 to 1407 of x.
    for (int i = 0; i < block_size; ++i) ASSERT_EQ(chain->input_half()[i], x[384 + i]);
}

}  // namespace
