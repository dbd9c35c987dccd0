// The spectral noise reduction alone: what one 1024-sample block of hiss with a tone costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "audio/denormals.h"
#include "filters/spectral_noise_reduction.h"

using namespace ks;

namespace {

void BM_SpectralNoiseReduction(benchmark::State& state) {
    ScopedNoDenormals no_denormals;
    SpectralNoiseReduction s;
    s.prepare({.sample_rate_hz = 11025.0, .block_length = 1024});
    s.set_parameters({.on = true, .reduction_db = 15.0});
    s.publish();
    // Half a minute of hiss with a tone, so that the timed blocks meet settled estimates.
    std::mt19937 rng(1);
    std::normal_distribution<double> g(0.0, 1000.0);
    std::vector<double> source(323 * 1024);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = g(rng) + 3000.0 * std::sin(0.4 * static_cast<double>(i));
    std::vector<double> block(1024);
    size_t at = 0;
    for (auto _ : state) {
        // The copy (about 8 kB) is timed too: pausing the clock would cost more.
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 1024, block.begin());
        at = (at + 1024) % source.size();
        s.process(block);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SpectralNoiseReduction)->Unit(benchmark::kMicrosecond);

}  // namespace
