// process() per block of the three adaptive stages; one block is 92.88 ms of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/denormals.h"
#include "audio/stream_engine.h"
#include "controller/click_remover_settings.h"
#include "filters/click_remover.h"
#include "filters/noise_reduction.h"
#include "settings/settings_model.h"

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

// How a stage takes its settings and a block.
void design(ClickRemover& st, const SettingsModel& s) {
    st.prepare({sample_rate, block_size});
    st.set_parameters(click_remover_parameters(s));
    st.publish();
}
void run(ClickRemover& st, double* x, const SettingsModel&) {
    st.process({x, block_size});
}
template <class Stage>
void design(Stage& st, const SettingsModel& s) {
    st.rebuild(s);
}
template <class Stage>
void run(Stage& st, double* x, const SettingsModel& s) {
    st.process(x, s);
}

template <class stage>
void run_stage(benchmark::State& state, std::initializer_list<std::pair<int, int>> sets) {
    ScopedNoDenormals no_denormals;
    SettingsModel s;
    for (const auto& [id, v] : sets) s.set(id, v);
    stage st;
    design(st, s);
    const int blocks = 16;
    const std::vector<double> source = test_signal(blocks);
    std::vector<double> work = source;
    int b = 0;
    for (auto _ : state) {
        double* x = work.data() + static_cast<size_t>(b) * block_size;
        run(st, x, s);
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

void BM_peakfilter(benchmark::State& state) {
    run_stage<ClickRemover>(state, {{click_remover_on, 1}, {click_threshold, 10}});
}
void BM_tonefilter(benchmark::State& state) {
    run_stage<ToneRemover>(state, {{tone_on, 1}});
}
void BM_noisereduction(benchmark::State& state) {
    run_stage<NoiseReduction>(
        state, {{noise_adaptive_on, 1}, {noise_gate_on, 1}, {noise_gate_auto_on, 1}});
}
// The expander alone: its trackers run on every block even with everything off.
void BM_noisetrackersonly(benchmark::State& state) {
    run_stage<NoiseReduction>(state, {});
}

}  // namespace

BENCHMARK(BM_peakfilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tonefilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_noisereduction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_noisetrackersonly)->Unit(benchmark::kMicrosecond);
