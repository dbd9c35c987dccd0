// The settings model turned into the parameters of the tone filter, the hum filter, the
// noise reduction and the frequency shifter, and the handlers that change the shift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "controller/hum_settings.h"
#include "controller/noise_settings.h"
#include "controller/program_core.h"
#include "controller/shift_settings.h"
#include "controller/tone_settings.h"

using namespace ks;

TEST(StageSettings, ToneFilterFollowsItsCheckBox) {
    SettingsModel s;
    EXPECT_FALSE(tone_parameters(s).on);
    s.set(tone_on, 1);
    EXPECT_TRUE(tone_parameters(s).on);
}

TEST(StageSettings, HumModeFromTheRadioGroup) {
    struct Case {
        int item;
        HumMode mode;
    };
    for (const Case t :
         {Case{0, HumMode::off}, Case{1, HumMode::mains_50}, Case{2, HumMode::mains_60},
          Case{3, HumMode::fixed}, Case{4, HumMode::free_running}}) {
        SettingsModel s;
        s.set(hum_hz, 123);
        s.set(hum_mode, t.item);
        const HumParameters p = hum_parameters(s);
        EXPECT_EQ(p.mode, t.mode) << t.item;
        EXPECT_EQ(p.frequency_hz, 123.0);
    }
}

TEST(StageSettings, NoiseGateLevelInDecibelsBelowFullScale) {
    struct Case {
        int position;
        double dbfs;
    };
    for (const Case t : {Case{0, -40.0}, Case{10, -30.0}, Case{25, -15.0}, Case{40, 0.0}}) {
        SettingsModel s;
        s.set(noise_gate_level, t.position);
        EXPECT_EQ(noise_parameters(s).gate_level_dbfs, t.dbfs) << t.position;
    }
    SettingsModel s;
    NoiseParameters p = noise_parameters(s);
    EXPECT_FALSE(p.adaptive_on || p.gate_on || p.gate_auto);
    EXPECT_EQ(p.gate_level_dbfs, NoiseParameters{}.gate_level_dbfs);  // the track bar's default
    s.set(noise_adaptive_on, 1);
    s.set(noise_gate_on, 1);
    s.set(noise_gate_auto_on, 1);
    p = noise_parameters(s);
    EXPECT_TRUE(p.adaptive_on && p.gate_on && p.gate_auto);
}

TEST(StageSettings, ShifterTakesItsSwitchesAndTheShift) {
    SettingsModel s;
    ShiftParameters p = shift_parameters(s, -123.4);
    EXPECT_FALSE(p.on || p.invert);
    EXPECT_EQ(p.shift_hz, -123.4);
    s.set(shift_on, 1);
    s.set(shift_invert_on, 1);
    p = shift_parameters(s, 5.0);
    EXPECT_TRUE(p.on && p.invert);
}

// A new shift reaches the running chain at its next block, without a full rebuild.
TEST(StageSettings, NewShiftIsHeardAtTheNextBlock) {
    ProgramCore k;
    k.hold_rebuilds(false);
    k.set_control(shift_on, 1);
    const int rebuilds = k.rebuilds();
    // How far the block is from the input 128 samples late and negated, which is what the
    // shifter makes at 0 Hz.
    long n = 0;
    const auto input = [](long i) { return 8000.0 * std::sin(0.3 * static_cast<double>(i)); };
    const auto unshifted_distance = [&] {
        double block[block_size];
        for (double& v : block) v = input(n++);
        k.filter_block(block);
        const double* y = k.last_filtered();
        double most = 0.0;
        for (int i = 0; i < block_size; ++i)
            most = std::max(most, std::fabs(y[i] + input(n - block_size + i - 128)));
        return most;
    };
    unshifted_distance();
    EXPECT_EQ(unshifted_distance(), 0.0);
    k.set_shift(500.0);
    EXPECT_EQ(k.rebuilds(), rebuilds);
    EXPECT_EQ(k.shift(), 500.0);
    EXPECT_GT(unshifted_distance(), 1000.0);
    // A damaged value is limited before it is kept.
    k.set_shift(NAN);
    EXPECT_EQ(k.shift(), 0.0);
    k.set_shift(-9000.0);
    EXPECT_EQ(k.shift(), -4000.0);
}

// shift_step_1, shift_step_10 and shift_step_100 step the shift by 1000, 10 and 0.1 Hz, in exact
// tenths, rounding halves to even, within -4000..4000 Hz.
TEST(Shift, UpDownButtonsStepTheShift) {
    struct Case {
        const char* what;
        double start;
        std::vector<std::pair<int, int>> clicks;  // control, direction
        double expect;
    };
    const std::vector<Case> cases = {
        {"five up by 1000",
         0,
         {{shift_step_1, 1},
          {shift_step_1, 1},
          {shift_step_1, 1},
          {shift_step_1, 1},
          {shift_step_1, 1}},
         4000},
        {"five down by 1000",
         0,
         {{shift_step_1, -1},
          {shift_step_1, -1},
          {shift_step_1, -1},
          {shift_step_1, -1},
          {shift_step_1, -1}},
         -4000},
        {"one down by 0.1", 0, {{shift_step_100, -1}}, -0.1},
        {"mixed",
         0,
         {{shift_step_10, 1},
          {shift_step_10, 1},
          {shift_step_10, 1},
          {shift_step_100, 1},
          {shift_step_100, 1},
          {shift_step_1, -1}},
         -969.8},
        {"clamped by a small step", 3999.95, {{shift_step_100, 1}}, 4000},
        {"half up to even", 0.25, {{shift_step_100, 1}}, 0.4},
        {"half down to even", 0.25, {{shift_step_100, -1}}, 0.2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        ProgramCore k;
        k.set_shift(t.start);
        for (const auto& [id, dir] : t.clicks) k.click_control(id, dir);
        EXPECT_EQ(k.shift(), t.expect);
    }

    // A hundred tenths make exactly ten hertz: nothing creeps in from repeated steps.
    ProgramCore k;
    for (int i = 0; i < 100; ++i) k.click_control(shift_step_100, 1);
    EXPECT_EQ(k.shift(), 10.0);
}

// A click redraws the LCD's status values only while they show the shift.
TEST(Shift, UpDownRedrawsTheShownShift) {
    struct Counting : DisplayHooks {
        void draw_status_values() override { ++values; }
        int values = 0;
    };
    struct Case {
        int filter_view;
        bool active;
        int redraws;
    };
    for (const Case t : {Case{2, true, 1}, Case{2, false, 0}, Case{0, true, 0}, Case{1, true, 0}}) {
        ProgramCore k;
        Counting hooks;
        k.set_hooks(&hooks);
        k.set_filter_view(t.filter_view);
        k.set_control(shift_on, t.active ? 1 : 0);
        hooks.values = 0;
        k.click_control(shift_step_10, 1);
        EXPECT_EQ(hooks.values, t.redraws) << t.filter_view << " " << t.active;
        EXPECT_EQ(k.shift(), 10.0);
    }
}
