#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/program_core.h"
#include "settings/settings_model.h"

using namespace ks;

namespace {

std::vector<std::string> names_where(bool (*pred)(const ComponentDef&)) {
    std::vector<std::string> out;
    for (int i = 0; i < component_count; ++i)
        if (pred(component_info(i))) out.emplace_back(component_info(i).name);
    return out;
}

}  // namespace

TEST(Components, CountOrderAndNames) {
    EXPECT_EQ(component_count, 189);
    EXPECT_STREQ(component_info(0).name, "PageControl1");
    EXPECT_STREQ(component_info(62).name, "Button3");
    EXPECT_STREQ(component_info(63).name, "TabSheet4");
    EXPECT_STREQ(component_info(116).name, "TabSheet1");
    EXPECT_STREQ(component_info(146).name, "TabSheet3");
    EXPECT_STREQ(component_info(188).name, "ColorDialog1");
    for (int i = 0; i < component_count; ++i)
        EXPECT_EQ(SettingsModel::find(component_info(i).name), i);
    EXPECT_EQ(SettingsModel::find("nosuch"), -1);
}

TEST(Components, CaptionClassHoldsTheTranslatedControls) {
    const std::vector<int> expected = {
        1,   5,   6,   7,   8,   10,  11,  12,  13,  14,  15,  16,  39,  42,  45,
        50,  53,  56,  57,  58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,
        82,  83,  88,  89,  90,  104, 105, 106, 107, 108, 109, 110, 113, 114, 115,
        116, 117, 118, 119, 124, 126, 129, 131, 132, 133, 137, 139, 141, 146, 147,
        148, 149, 150, 151, 152, 153, 156, 157, 158, 164, 171, 172, 173, 174};
    std::vector<int> got;
    for (int i = 0; i < component_count; ++i)
        if (caption_class(component_info(i).tag)) got.push_back(i);
    EXPECT_EQ(got.size(), 74u);
    EXPECT_EQ(got, expected);
}

TEST(Components, ItemsClassHoldsFourRadioGroups) {
    std::vector<int> got;
    for (int i = 0; i < component_count; ++i) {
        const ComponentDef& d = component_info(i);
        if (items_class(d.tag) &&
            (d.kind == ComponentKind::radiogroup || d.kind == ComponentKind::combobox))
            got.push_back(i);
    }
    EXPECT_EQ(got, (std::vector<int>{hum_mode, spectrum_smoothing, lcd_colour, level_meter_mode}));
    SettingsModel s;
    EXPECT_EQ(s.items(hum_mode),
              (std::vector<std::string>{"aus", "50 Hz", "60 Hz", "feste Freq", "freilaufend"}));
    EXPECT_EQ(s.items(spectrum_smoothing),
              (std::vector<std::string>{"Keine", "Mittel", "Hoch", "Spitzen"}));
    EXPECT_EQ(s.items(lcd_colour),
              (std::vector<std::string>{"LCDgrün", "LCDblau", "LCDrot", "Deine"}));
    EXPECT_EQ(s.items(level_meter_mode),
              (std::vector<std::string>{"Spitze", "Effektiv", "Dynamik"}));
    EXPECT_EQ(s.items(iir_response),
              (std::vector<std::string>{"Butterworth", "Tschebyscheff 3 dB"}));
}

TEST(Components, PresetControlsInCreationOrder) {
    EXPECT_EQ(
        names_where([](const ComponentDef& d) {
            return storage_class(d.tag) == tag_preset && d.kind == ComponentKind::trackbar;
        }),
        (std::vector<std::string>{"hpfreq", "tpfreq", "bf1freq", "bf2freq", "bf1breit", "bf2breit",
                                  "hpord", "tpord", "TrackBar1", "TrackBar2", "TrackBar3",
                                  "TrackBar4", "TrackBar5", "TrackBar7", "TrackBar8", "rauschpegel",
                                  "TrackBar10", "TrackBar9", "TrackBar6"}));
    EXPECT_EQ(
        names_where([](const ComponentDef& d) {
            return storage_class(d.tag) == tag_preset &&
                   (d.kind == ComponentKind::checkbox || d.kind == ComponentKind::radiogroup);
        }),
        (std::vector<std::string>{
            "hpein",      "bf1ein",      "bf2ein",     "filtercharackt", "bf1rast",    "bf2rast",
            "bf1sperr",   "bf2sperr",    "Tpein",      "CheckBox4",      "CheckBox8",  "CheckBox9",
            "CheckBox10", "CheckBox11",  "CheckBox13", "CheckBox14",     "CheckBox12", "CheckBox18",
            "CheckBox19", "RadioGroup1", "rauschein",  "rauschauto",     "CheckBox3",  "CheckBox6",
            "CheckBox5",  "CheckBox16",  "CheckBox7"}));
}

TEST(Components, ConfigurationAndMixerSelectionControls) {
    EXPECT_EQ(names_where([](const ComponentDef& d) { return storage_class(d.tag) == tag_config; }),
              (std::vector<std::string>{"fftglatt", "bgfarbe", "lighton", "Radiolevel", "ComboBox1",
                                        "CheckBox1", "TrackBardigaus", "ComboBox2", "TrackBar11"}));
    EXPECT_EQ(
        names_where([](const ComponentDef& d) { return storage_class(d.tag) == tag_mixersel; }),
        (std::vector<std::string>{"ComboBoxmixereingang", "ComboBox3"}));
}

TEST(Components, MixerViewsByTag) {
    struct Row {
        int view;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {1, {"TrackBar13", "CheckBox23", "CheckBox24", "CheckBox27"}},
        {2, {"CheckBox29", "TrackBar12", "CheckBox25", "CheckBox26"}},
        {3, {"TrackBarwaveaus", "CheckBox21", "CheckBox22", "CheckBox28"}},
        {4, {"CheckBox17", "CheckBox20", "CheckBox30", "trackbareingang"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> got;
        for (int i = 0; i < component_count; ++i) {
            const ComponentDef& d = component_info(i);
            if (d.tag == r.view && d.kind != ComponentKind::updown &&
                d.kind != ComponentKind::button && d.kind != ComponentKind::label)
                got.emplace_back(d.name);
        }
        EXPECT_EQ(got, r.names) << "mixer view " << r.view;
    }
}

TEST(Components, DefaultsRangesAndDisabledControls) {
    SettingsModel s;
    EXPECT_EQ(s.pos(iir_highpass_hz), 500);
    EXPECT_EQ(s.minimum(iir_highpass_hz), 20);
    EXPECT_EQ(s.maximum(iir_highpass_hz), 1000);
    EXPECT_EQ(s.pos(fir_taps), 4);
    EXPECT_EQ(s.pos(noise_gate_level), 10);
    EXPECT_EQ(s.pos(output_attenuation), 5);
    EXPECT_EQ(s.item_index(hum_mode), 0);
    EXPECT_FALSE(s.checked(iir_highpass_on));
    EXPECT_EQ(s.item_index(input_device), -1);  // no devices listed yet
    for (int id : {squelch_level, squelch_on, tone_depth, fir_band1_track_on, fir_band2_track_on,
                   squelch_level_title})
        EXPECT_FALSE(s.enabled(id)) << component_info(id).name;
    EXPECT_TRUE(s.enabled(iir_highpass_hz));
    EXPECT_EQ(s.caption(more_filters_page), "Erweiterte Filter ");
    EXPECT_EQ(s.caption(noise_group), "Rauschredudtion");
    EXPECT_EQ(s.title(), "Filtereinstellungen");
    EXPECT_STREQ(class_name(s.kind(key_choice)), "TComboBox");
    EXPECT_EQ(s.tag(key_choice), -2);
    EXPECT_EQ(s.tag(create_language_file), -1);
}

struct ClampCase {
    int id;
    int set;
    int expect;
};

class Clamping : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamping, SetFromCodeIsLimitedByTheControl) {
    SettingsModel s;
    s.set_items(input_device, {"a", "b", "c"});
    s.set(GetParam().id, GetParam().set);
    EXPECT_EQ(s.value(GetParam().id), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Clamping,
    ::testing::Values(ClampCase{iir_highpass_hz, 5, 20}, ClampCase{iir_highpass_hz, 5000, 1000},
                      ClampCase{iir_highpass_hz, 640, 640}, ClampCase{iir_highpass_on, 7, 1},
                      ClampCase{hum_mode, 255, 4}, ClampCase{hum_mode, -5, -1},
                      ClampCase{hum_mode, -1, -1}, ClampCase{hum_mode, 3, 3},
                      ClampCase{input_device, 3, -1}, ClampCase{input_device, -3, -1},
                      ClampCase{input_device, 2, 2}),
    [](const ::testing::TestParamInfo<ClampCase>& info) {
        const int set = info.param.set;
        return std::string(component_info(info.param.id).name) + "_" +
               (set < 0 ? "minus" + std::to_string(-set) : std::to_string(set));
    });

TEST(Settings, EventsFireOnlyWhenTheValueChanges) {
    SettingsModel s;
    std::vector<int> fired;
    s.set_handler(ChangeHandler::apply_filter_settings,
                  [&](int sender, int) { fired.push_back(sender); });
    s.set(iir_highpass_hz, 500);  // unchanged
    EXPECT_TRUE(fired.empty());
    s.set(iir_highpass_hz, 600);
    s.set(iir_highpass_hz, 5000);  // clamped to 1000: a change
    s.set(iir_highpass_hz, 1200);  // clamped to 1000 again: no change
    EXPECT_EQ(fired, (std::vector<int>{iir_highpass_hz, iir_highpass_hz}));
}

TEST(Settings, ComboBoxFiresOnlyForTheUser) {
    SettingsModel s;
    int fired = 0;
    s.set_handler(ChangeHandler::mixer_changed, [&](int, int) { ++fired; });
    s.set_items(input_device, {"a", "b"});
    s.set(input_device, 1);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(s.item_index(input_device), 1);
    s.set(input_device, 0, Origin::user);
    EXPECT_EQ(fired, 1);
}

TEST(Settings, ObserversHearOfEveryKindOfChange) {
    SettingsModel s;
    std::vector<std::pair<int, Change>> heard;
    const int token = s.add_observer([&](int id, Change c) { heard.emplace_back(id, c); });
    s.set(iir_lowpass_hz, 3000);
    s.set_caption(fir_band1_width_scale_low, "10");
    s.set_enabled(output_master_switch_1, true);
    s.set_range(fir_band1_width, 1, 100);
    s.set_items(output_source, {"Line"});
    s.set_text(key_text, "Kurzwelle");
    s.set_title("Filter settings");
    EXPECT_EQ(heard,
              (std::vector<std::pair<int, Change>>{{iir_lowpass_hz, Change::value},
                                                   {fir_band1_width_scale_low, Change::caption},
                                                   {output_master_switch_1, Change::enabled},
                                                   {fir_band1_width, Change::range},
                                                   {output_source, Change::items},
                                                   {key_text, Change::text},
                                                   {dialogtitle_id, Change::title}}));
    s.remove_observer(token);
    s.set(iir_lowpass_hz, 2000);
    EXPECT_EQ(heard.size(), 7u);
}

TEST(Settings, ShrinkingARangeLimitsAndFires) {
    SettingsModel s;
    int fired = 0;
    s.set_handler(ChangeHandler::apply_filter_settings, [&](int, int) { ++fired; });
    s.set_range(fir_band1_width, 1, 100);
    s.set(fir_band1_width, 80);
    EXPECT_EQ(fired, 1);
    s.set_range(fir_band1_width, 1, 21);
    EXPECT_EQ(s.pos(fir_band1_width), 21);
    EXPECT_EQ(fired, 2);
}

TEST(Settings, ButtonsAndUpDownsPassTheirDirection) {
    SettingsModel s;
    std::vector<std::pair<int, int>> got;
    s.set_handler(ChangeHandler::shift_step_clicked,
                  [&](int sender, int dir) { got.emplace_back(sender, dir); });
    s.click(shift_step_1, +1);
    s.click(shift_step_100, -1);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{shift_step_1, 1}, {shift_step_100, -1}}));
}

namespace {

struct RecordingHooks : DisplayHooks {
    std::vector<std::string> calls;
    void draw_status_icons() override { calls.push_back("icons"); }
    void draw_status_values() override { calls.push_back("values"); }
    void update_panel() override { calls.push_back("oberfl"); }
};

}  // namespace

TEST(Filtmodusupdate, NothingWhileSettingsAreNotReady) {
    ProgramCore k;
    RecordingHooks h;
    k.set_hooks(&h);
    k.settings.set(iir_highpass_on, 1);
    k.settings.set(level_meter_mode, 2);
    EXPECT_EQ(k.rebuilds, 0);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_TRUE(k.settings.checked(iir_highpass_on));
}

TEST(Filtmodusupdate, EveryFilterControlRebuildsAndRedraws) {
    ProgramCore k;
    RecordingHooks h;
    k.set_hooks(&h);
    k.settings.set_ready(true);
    k.settings.set(iir_highpass_hz, 300);
    EXPECT_EQ(k.rebuilds, 1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values"}));
    k.settings.set(iir_band2_hz, 1500);  // band 2 moves take effect at once too
    k.settings.set(iir_band2_width, 5);
    EXPECT_EQ(k.rebuilds, 3);
    h.calls.clear();
    k.settings.set(level_meter_mode, 1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values", "oberfl"}));
    k.settings.set(spectrum_smoothing, 2);  // not a filter control
    EXPECT_EQ(k.rebuilds, 4);
}

TEST(Filtmodusupdate, RedrawsTheStatusColumnWithTheChainLockReleased) {
    // The painting must not hold up the audio thread, which waits for the chain lock.
    ProgramCore k;
    struct Probe : DisplayHooks {
        ProgramCore* k;
        int calls = 0, locked = 0;
        void probe() {
            ++calls;
            if (k->chain.lock.try_lock())
                k->chain.lock.unlock();
            else
                ++locked;
        }
        void draw_status_icons() override { probe(); }
        void draw_status_values() override { probe(); }
    } p;
    p.k = &k;
    k.set_hooks(&p);
    k.settings.set_ready(true);
    k.apply_filter_settings(-1);
    EXPECT_EQ(k.rebuilds, 1);
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(p.locked, 0);
}
