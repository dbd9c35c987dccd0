// process() per block of the three adaptive stages; one block is 92.88 ms of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/denormals.h"
#include "audio/stream_engine.h"
#include "filters/click_remover.h"
#include "filters/noise_reduction.h"
#include "filters/tone_remover.h"

using namespace ks;

namespace {

// Speech-band noise with a tone and the odd click: keeps every path of the stages busy.
std::vector<double> test_signal(int blocks) {
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 800.0);
    std::vector<double> x(static_cast<size_t>(blocks) * block_size);
    for (size_t n = 0; n < x.size(); ++n) {
        x[n] = 3000.0 *
                   std::sin(2.0 * std::acos(-1.0) * 700.0 * static_cast<double>(n) / sample_rate) +
               noise(rng);
        if (n % 997 == 0) x[n] += 20000.0;
    }
    return x;
}

// Times process(block) over the test signal, block by block.
template <class Process>
void time_blocks(benchmark::State& state, Process process) {
    ScopedNoDenormals no_denormals;
    const int blocks = 16;
    const std::vector<double> source = test_signal(blocks);
    std::vector<double> work = source;
    int b = 0;
    for (auto _ : state) {
        double* x = work.data() + static_cast<size_t>(b) * block_size;
        process(x);
        benchmark::DoNotOptimize(x[0]);
        benchmark::ClobberMemory();
        if (++b == blocks) {
            b = 0;
            state.PauseTiming();
            work = source;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}

// A stage with the stage interface, designed for p.
template <class Stage, class Parameters>
void run_designed_stage(benchmark::State& state, const Parameters& p) {
    Stage st;
    st.prepare(StageFormat{.sample_rate_hz = sample_rate, .block_length = block_size});
    st.set_parameters(p);
    st.publish();
    time_blocks(state, [&](double* x) { st.process(std::span<double>(x, block_size)); });
}

void BM_peakfilter(benchmark::State& state) {
    run_designed_stage<ClickRemover>(state, ClickRemoverParameters{.on = true, .threshold_db = 10});
}
void BM_tonefilter(benchmark::State& state) {
    run_designed_stage<ToneRemover>(state, ToneParameters{.on = true});
}
void BM_noisereduction(benchmark::State& state) {
    run_designed_stage<NoiseReduction>(
        state, NoiseParameters{.adaptive_on = true, .gate_on = true, .gate_auto = true});
}
// The expander alone: its trackers run on every block even with everything off.
void BM_noisetrackersonly(benchmark::State& state) {
    run_designed_stage<NoiseReduction>(state, NoiseParameters{});
}

}  // namespace

BENCHMARK(BM_peakfilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tonefilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_noisereduction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_noisetrackersonly)->Unit(benchmark::kMicrosecond);
