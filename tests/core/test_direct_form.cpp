#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "filters/direct_form.h"
#include "filters/vector_width.h"

namespace ks {
namespace {

// The definition: each output summed on its own, taps in order, from 0.0.
std::vector<double> plain(const double* in, int count, const double* c, int ncoef) {
    std::vector<double> out(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        double acc = 0.0;
        for (int k = 0; k < ncoef; ++k) acc += c[k] * in[n - k];
        out[static_cast<size_t>(n)] = acc;
    }
    return out;
}

// Both builds give the bits of the definition: whole groups of outputs, a tail, and the FIR
// lengths that run in direct form.
TEST(DirectForm, BothBuildsGiveTheBitsOfTheDefinition) {
    struct Case {
        int count, ncoef;
    };
    const Case cases[] = {{1024, 128}, {1024, 17}, {1024, 33}, {37, 17}, {5, 128}, {1, 1}};
    std::mt19937 rng(5);
    std::normal_distribution<double> d(0.0, 3000.0);
    std::vector<double> line(2048 + 300);
    for (double& v : line) v = d(rng);
    std::vector<double> taps(128);
    for (double& v : taps) v = d(rng) / 3000.0;
    const double* in = line.data() + 300;  // room for the taps to reach back

    using Build = void (*)(const double*, double*, int, const double*, int) noexcept;
    std::vector<std::pair<const char*, Build>> builds = {{"two wide", direct_form_two_wide},
                                                         {"chosen", direct_form}};
    if (four_wide_available()) builds.emplace_back("four wide", direct_form_four_wide);
    for (const Case& c : cases) {
        const std::vector<double> want = plain(in, c.count, taps.data(), c.ncoef);
        for (const auto& [name, build] : builds) {
            SCOPED_TRACE(name);
            std::vector<double> got(static_cast<size_t>(c.count));
            build(in, got.data(), c.count, taps.data(), c.ncoef);
            ASSERT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0)
                << c.count << " outputs, " << c.ncoef << " taps";
        }
    }
}

}  // namespace
}  // namespace ks
