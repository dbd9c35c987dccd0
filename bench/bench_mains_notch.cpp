// Cost of one block through the mains hum remover and through the automatic notch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/denormals.h"
#include "audio/processing_chain.h"
#include "filters/automatic_notch.h"
#include "filters/mains_hum_remover.h"

using namespace ks;

namespace {

constexpr StageFormat format{.sample_rate_hz = sample_rate, .block_length = block_size};
constexpr double twopi = 2 * 3.141592653589793;

// Ten seconds of a buzz on 50 Hz, three whistles and noise, so that every harmonic is
// learnt and every notch is busy.
std::vector<double> test_signal() {
    std::vector<double> x(108 * block_size);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (size_t n = 0; n < x.size(); ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        double v = noise(rng);
        for (int k = 1; k < 60; ++k) v += 400.0 / k * std::cos(twopi * 50.0 * k * t + k);
        for (const double hz : {733.0, 1456.5, 2601.0}) v += 2000.0 * std::sin(twopi * hz * t);
        x[n] = v;
    }
    return x;
}

template <class Stage, class Parameters>
void run_blocks(benchmark::State& state, const Parameters& p) {
    ScopedNoDenormals no_denormals;
    Stage stage;
    stage.prepare(format);
    stage.set_parameters(p);
    stage.publish();
    const std::vector<double> signal = test_signal();
    std::vector<double> b(block_size);
    size_t at = 0;
    // Settled first, as in use.
    for (int i = 0; i < 60; ++i, at = (at + block_size) % signal.size()) {
        std::copy_n(&signal[at], block_size, b.data());
        stage.process(b);
    }
    for (auto _ : state) {
        std::copy_n(&signal[at], block_size, b.data());
        stage.process(b);
        benchmark::DoNotOptimize(b.data());
        at = (at + block_size) % signal.size();
    }
    state.SetItemsProcessed(state.iterations() * block_size);
}

// The mains setting: 0 automatic, 1 fixed at 50 Hz.
void BM_MainsHumProcess(benchmark::State& state) {
    run_blocks<MainsHumRemover>(
        state, MainsHumParameters{.on = true,
                                  .mains = state.range(0) == 0 ? MainsFrequency::automatic
                                                               : MainsFrequency::hz_50});
}
BENCHMARK(BM_MainsHumProcess)->Arg(0)->Arg(1);

void BM_AutomaticNotchProcess(benchmark::State& state) {
    run_blocks<AutomaticNotch>(state, AutomaticNotchParameters{.on = true});
}
BENCHMARK(BM_AutomaticNotchProcess);

}  // namespace
