// The core's operations in the listener's terms: a memory recalled and stored, the volume
// stepped, muting.
#include <gtest/gtest.h>

#include <memory>

#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "settings/control_table.h"

using namespace ks;

namespace {

std::unique_ptr<ProgramCore> ready_core() {
    auto k = std::make_unique<ProgramCore>();
    k->hold_rebuilds(false);
    return k;
}

}  // namespace

TEST(ProgramCore, ARecalledMemoryIsOneRebuildWithItsShift) {
    auto k = ready_core();
    k->set_control(iir_lowpass_on, 1);
    k->set_extended(spectral_on, 1);
    k->set_shift(150.0);
    k->store_memory(3);

    k->set_control(iir_lowpass_on, 0);
    k->set_extended(spectral_on, 0);
    k->set_shift(0.0);
    const int before = k->rebuilds();
    k->recall_memory(3);
    EXPECT_EQ(k->rebuilds(), before + 1);
    EXPECT_TRUE(k->settings().ready());
    EXPECT_TRUE(k->settings().checked(iir_lowpass_on));
    EXPECT_TRUE(k->settings().extended.on(spectral_on));
    EXPECT_EQ(k->shift(), 150.0);
}

TEST(ProgramCore, VolumeStepsStayWithinTheRangeAndReachTheGain) {
    auto k = ready_core();
    k->set_control(output_attenuation, 1);
    k->step_volume(+1);
    k->step_volume(+1);  // already the loudest
    EXPECT_EQ(k->settings().pos(output_attenuation), 0);
    k->step_volume(-3);
    EXPECT_EQ(k->settings().pos(output_attenuation), 3);
    EXPECT_EQ(k->engine().output_gain.load(), output_gain(3));
    k->set_mute(true);
    EXPECT_EQ(k->engine().output_gain.load(), 0.0);
    k->set_mute(false);
    EXPECT_EQ(k->engine().output_gain.load(), output_gain(3));
}

// The live tool's ending: silent from the next block on, even with the rebuilds held, while
// the volume the listener chose stays what config.dat keeps.
TEST(ProgramCore, SilenceForAnEndingLeavesTheVolumeControlAlone) {
    for (bool held : {false, true}) {
        auto k = ready_core();
        k->set_control(output_attenuation, 2);
        k->update_gains();
        ASSERT_GT(k->engine().output_gain.load(), 0.0);
        k->hold_rebuilds(held);
        k->silence_for_ending();
        EXPECT_EQ(k->engine().output_gain.load(), 0.0) << held;
        EXPECT_TRUE(k->engine().mute.load()) << held;
        EXPECT_EQ(k->settings().pos(output_attenuation), 2) << held;
    }
}
