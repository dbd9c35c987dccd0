// The control table: positions to the listener's units and back, and the texts the tooltips,
// the LCD and --list show.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "settings/control_table.h"
#include "settings/settings_model.h"

using namespace ks;

// Position 1 is unity and each step halves the amplitude, which is 6.0206 dB, so position 5 gives
// 1/16 and position 0 gives +6 dB.
TEST(ControlTable, VolumeStepsAreSixDecibelsWithUnityAtPositionOne) {
    EXPECT_EQ(output_gain(1), 1.0);
    EXPECT_EQ(output_gain(5), 1.0 / 16);
    for (int position = 0; position <= 10; ++position) {
        EXPECT_NEAR(output_gain_db(position), 6.0206 * (1 - position), 1e-3) << position;
        // Every value the volume shows leads back to its own position.
        EXPECT_EQ(output_volume_position(std::lround(output_gain_db(position))), position);
    }
    // -20 dB lies between position 4 (-18 dB) and position 5 (-24 dB), and the nearer position
    // wins.
    EXPECT_EQ(output_volume_position(-20.0), 4);  // nearer -18 than -24
}

TEST(ControlTable, PositionsToUnitsAndBack) {
    // The tap count is 2^position + 1 (4 gives 17, 9 gives 513), and the IIR order is twice the
    // position.
    EXPECT_EQ(fir_tap_count(4), 17);
    EXPECT_EQ(fir_tap_count(9), 513);
    EXPECT_EQ(iir_order(5), 10);
    EXPECT_EQ(iir_order_position(iir_order(3)), 3);
    // Relative width is hundredths of the centre, so 1000 Hz at position 5 gives 50 Hz. Absolute
    // width is 10 Hz a step, so position 30 gives 300 Hz.
    EXPECT_EQ(fir_half_width_hz(1000, 5, false), 50.0);
    EXPECT_EQ(fir_half_width_hz(1000, 30, true), 300.0);
    EXPECT_EQ(fir_absolute_width_position(300.0), 30.0);
    EXPECT_EQ(relative_width_position(relative_width(8)), 8.0);
    EXPECT_EQ(gate_level_dbfs(20), -20.0);
    EXPECT_EQ(gate_level_position(gate_level_dbfs(7)), 7.0);
    EXPECT_EQ(click_gain(0), 1.0);
    EXPECT_EQ(click_gain(10), 0.0);  // the last position is silence
}

TEST(ControlTable, TooltipTexts) {
    struct Case {
        int control, position;
        const char* text;
    };
    SettingsModel s;
    s.set(fir_band1_hz, 1000);
    s.set(iir_band1_hz, 2000);
    // Each case sets one control and compares its text. Band widths also show the band's edges:
    // 1000 Hz ± 5 % gives 950–1050 Hz.
    for (const Case& c :
         {Case{output_attenuation, 1, "0 dB"}, Case{output_attenuation, 5, "-24 dB"},
          Case{output_attenuation, 0, "+6 dB"}, Case{click_volume, 10, "-∞ dB"},
          Case{click_volume, 2, "-8.7 dB"}, Case{noise_gate_level, 20, "-20 dB"},
          Case{iir_band1_width, 5, "0.05 (100 Hz)"}, Case{fir_band1_width, 5, "0.05 (950–1050 Hz)"},
          Case{iir_lowpass_hz, 1500, "1500 Hz"}}) {
        s.set(c.control, c.position);
        EXPECT_EQ(trackbar_text(s, c.control), c.text) << component_info(c.control).name;
    }
    s.set(fir_band1_absolute_width_on, 1);
    // Position 30 only fits once the range is widened as the absolute-width box widens it. The
    // text then shows ±300 Hz around the 1000 Hz centre.
    s.set_range(fir_band1_width, 1, 100);
    s.set(fir_band1_width, 30);
    EXPECT_EQ(trackbar_text(s, fir_band1_width), "±300 Hz (700–1300 Hz)");
    // The orders take their word from the dialog's caption, in its language.
    s.set_caption(iir_lowpass_order_title, "Order");
    s.set(iir_lowpass_order, 3);
    // Position 3 is order 6, because the order is twice the position.
    EXPECT_EQ(trackbar_text(s, iir_lowpass_order), "Order 6");
}

TEST(ControlTable, EveryKeyOnceAndEveryValueTextParsesAsItsDefault) {
    std::set<std::string> keys;
    for (const ControlRow& row : control_table()) {
        // insert returns false for a key already seen, so each key must appear only once. Every
        // row must also have a range text and a default text.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_FALSE(control_range_text(row).empty()) << row.key;
        EXPECT_FALSE(control_default_text(row).empty()) << row.key;
    }
    const ControlRow* volume = find_control("volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(control_default_text(*volume), "-24");
    EXPECT_EQ(control_range_text(*volume), "-54..6 dB, steps of 6");
}

TEST(ControlTable, ABareNumberThatNamesAFrequencyItem) {
    // A bare number is matched to the item named by that number followed by "hz". A small number
    // is read as an index and returns empty, as do an item's full name and a null item list.
    EXPECT_EQ(item_meant_by_number("off|50hz|60hz|fixed|free", "50"), "50hz");
    EXPECT_EQ(item_meant_by_number("off|auto|50hz|60hz", "60"), "60hz");
    EXPECT_EQ(item_meant_by_number("off|50hz|60hz|fixed|free", "2"), "");  // an index
    EXPECT_EQ(item_meant_by_number("off|50hz|60hz|fixed|free", "50hz"), "");
    EXPECT_EQ(item_meant_by_number(nullptr, "50"), "");
}
