// The whole chain and the engine's block work: what one captured block costs, against the
// 92.88 ms a block lasts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>

#include "audio/denormals.h"
#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "filters/vector_width.h"

using namespace ks;

namespace {

void fill(double* b, int n0) {
    for (int j = 0; j < block_size; ++j) {
        const int n = n0 + j;
        b[j] = static_cast<int16_t>(6000.0 * std::sin(0.57 * n) + 2000.0 * std::sin(0.0285 * n) +
                                    400.0 * ((n * 7919) % 13 - 6));
    }
}

std::unique_ptr<ProgramCore> make_core(std::initializer_list<std::pair<int, int>> settings) {
    auto k = std::make_unique<ProgramCore>();
    for (auto [id, v] : settings) k->set_control(id, v);
    k->hold_rebuilds(false);
    k->apply_filter_settings(-1);
    return k;
}

void run_chain(benchmark::State& state, ProgramCore& k) {
    ScopedNoDenormals no_denormals;
    double b[8][block_size];
    for (int i = 0; i < 8; ++i) fill(b[i], i * block_size);
    int i = 0;
    for (auto _ : state) {
        k.filter_block(b[i++ % 8]);
        benchmark::DoNotOptimize(k.last_block());
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}

// Every stage on at its most expensive: the worst case a listener can set up.
// Every stage on at its most expensive, the level meter too.
std::unique_ptr<ProgramCore> every_stage() {
    auto k = make_core({{click_remover_on, 1},  {iir_highpass_on, 1},   {iir_highpass_order, 5},
                        {iir_lowpass_on, 1},    {iir_lowpass_order, 5}, {iir_band1_on, 1},
                        {iir_band1_lock_on, 1}, {iir_band2_on, 1},      {iir_band2_lock_on, 1},
                        {fir_highpass_on, 1},   {fir_lowpass_on, 1},    {fir_band1_on, 1},
                        {fir_band2_on, 1},      {fir_taps, 9},          {tone_on, 1},
                        {hum_mode, 4},          {noise_gate_on, 1},     {noise_gate_auto_on, 1},
                        {noise_adaptive_on, 1}, {shift_on, 1}});
    k->set_extended(spectral_on, 1);
    k->set_shift(150.0);
    k->set_view_mode(2);  // the level meter runs too
    return k;
}

void BM_ChainEveryStage(benchmark::State& state) {
    run_chain(state, *every_stage());
}
BENCHMARK(BM_ChainEveryStage)->Unit(benchmark::kMicrosecond);

// The same with two doubles to a vector register, as on a processor without AVX2.
void BM_ChainEveryStageTwoWide(benchmark::State& state) {
    prefer_two_wide(true);
    run_chain(state, *every_stage());
    prefer_two_wide(false);
}
BENCHMARK(BM_ChainEveryStageTwoWide)->Unit(benchmark::kMicrosecond);

// Every stage, the later ones too, with the audio handed over in blocks of `range(0)` samples:
// the time per 1024 samples, against the same at whole blocks (a low-delay mode's cost).
void BM_ChainEveryStageInBlocksOf(benchmark::State& state) {
    auto k = every_stage();
    k->set_extended(mains_hum_mode, 1);
    k->set_extended(auto_notch_on, 1);
    k->apply_filter_settings(-1);
    const int length = static_cast<int>(state.range(0));
    ScopedNoDenormals no_denormals;
    double b[8][block_size];
    for (int i = 0; i < 8; ++i) fill(b[i], i * block_size);
    int i = 0;
    for (auto _ : state) {
        const double* x = b[i++ % 8];
        for (int at = 0; at < block_size; at += length) k->filter_block(x + at, length);
        benchmark::DoNotOptimize(k->last_block());
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_ChainEveryStageInBlocksOf)
    ->Arg(1024)
    ->Arg(512)
    ->Arg(256)
    ->Arg(128)
    ->Arg(64)
    ->Unit(benchmark::kMicrosecond);

// A loud block, then silence: every recursive filter and predictor decays towards zero and
// would crawl through denormal numbers. Blocks of silence are timed after `range(0)` blocks
// of it (1000 blocks: about 93 s), and should cost what sound costs.
void BM_ChainSilenceAfterLoud(benchmark::State& state) {
    auto k = every_stage();
    double loud[block_size];
    for (int j = 0; j < block_size; ++j)
        loud[j] = static_cast<int16_t>(30000.0 * std::sin(0.3 * j) * (j % 2 ? 1 : -1));
    const double silence[block_size] = {};
    k->filter_block(loud);
    for (int64_t b = 0; b < state.range(0); ++b) k->filter_block(silence);
    for (auto _ : state) {
        k->filter_block(silence);
        benchmark::DoNotOptimize(k->last_block());
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}
BENCHMARK(BM_ChainSilenceAfterLoud)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

// All stages off: the cost of the chain itself.
void BM_ChainAllOff(benchmark::State& state) {
    auto k = make_core({});
    run_chain(state, *k);
}
BENCHMARK(BM_ChainAllOff)->Unit(benchmark::kMicrosecond);

// apply_filter_settings with a 513-tap FIR: what a settings change costs the main thread.
void BM_FiltmodusupdateFir513(benchmark::State& state) {
    auto k = make_core({{fir_lowpass_on, 1}, {fir_taps, 9}});
    int f = 1000;
    for (auto _ : state) {
        k->set_control(fir_lowpass_hz, f);  // fires apply_filter_settings
        f = f == 1000 ? 1010 : 1000;
    }
}
BENCHMARK(BM_FiltmodusupdateFir513)->Unit(benchmark::kMicrosecond);

}  // namespace
