/*
 * Pins down the component table behind SettingsModel. It checks the count, and each component's
 * name, toolkit class and Tag in creation order. It also checks which components each tag-based
 * test picks out: caption_class, items_class, storage_class, and the mixer views by exact Tag.
 * Further tests check a fresh model's defaults, the clamping of values set from code, when change
 * handlers fire and what observers hear. The last tests check ProgramCore's apply_filter_settings:
 * it rebuilds only once the settings are ready, calls the display hooks in a fixed order, and
 * calls them while the chain lock is free. Ids such as hum_mode are indices into the same table
 * that component_info reads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/program_core.h"
#include "settings/settings_model.h"
#include "support/core_inside.h"

using namespace ks;

namespace {

// Collects the names of all components for which pred holds, in creation order. A test can then
// compare one whole ordered list, so a missing, extra or moved control all fail it.
std::vector<std::string> names_where(bool (*pred)(const ComponentDef&)) {
    std::vector<std::string> out;
    for (int i = 0; i < component_count; ++i)
        if (pred(component_info(i))) out.emplace_back(component_info(i).name);
    return out;
}

// Every component's legacy name, toolkit class and Tag, in creation order. Presets,
// "config.dat", language files, --set and the dialog's objectNames all depend on them, so a
// rename in the code must never change a row.
struct LegacyComponent {
    // The name exactly as the legacy form gave it. It is also what SettingsModel::find must
    // resolve back to this row's index.
    const char* name;
    // Compared with class_name applied to the component's kind enum, so the enum and its text both
    // stay fixed.
    const char* kind;
    // Compared exactly, because the class tests below choose components by this value alone, or
    // together with the kind.
    int tag;
};
// clang-format off
const LegacyComponent legacy_components[] = {
    {"PageControl1", "TPageControl", 0x0},  // 0
    {"TabSheet2", "TTabSheet", 0x100},  // 1
    {"Bevel1", "TBevel", 0x0},  // 2
    {"Bevel2", "TBevel", 0x0},  // 3
    {"Bevel3", "TBevel", 0x0},  // 4
    {"Label1", "TLabel", 0x100},  // 5
    {"Label2", "TLabel", 0x100},  // 6
    {"Label3", "TLabel", 0x100},  // 7
    {"Label4", "TLabel", 0x100},  // 8
    {"Bevel4", "TBevel", 0x0},  // 9
    {"Label5", "TLabel", 0x100},  // 10
    {"Label6", "TLabel", 0x100},  // 11
    {"Label7", "TLabel", 0x100},  // 12
    {"Label8", "TLabel", 0x100},  // 13
    {"Label9", "TLabel", 0x100},  // 14
    {"Label10", "TLabel", 0x100},  // 15
    {"Label11", "TLabel", 0x100},  // 16
    {"Bevel5", "TBevel", 0x0},  // 17
    {"Label12", "TLabel", -1},  // 18
    {"Label13", "TLabel", -1},  // 19
    {"Label14", "TLabel", -1},  // 20
    {"Label15", "TLabel", -1},  // 21
    {"Label16", "TLabel", -1},  // 22
    {"Label17", "TLabel", -1},  // 23
    {"Label18", "TLabel", -1},  // 24
    {"Label19", "TLabel", -1},  // 25
    {"Bevel6", "TBevel", 0x0},  // 26
    {"Label20", "TLabel", -1},  // 27
    {"Label21", "TLabel", -1},  // 28
    {"Label22", "TLabel", -1},  // 29
    {"Label23", "TLabel", -1},  // 30
    {"Label24", "TLabel", -1},  // 31
    {"Label25", "TLabel", -1},  // 32
    {"Label26", "TLabel", -1},  // 33
    {"Label27", "TLabel", -1},  // 34
    {"Label28", "TLabel", -1},  // 35
    {"Label29", "TLabel", -1},  // 36
    {"Label30", "TLabel", -1},  // 37
    {"Label31", "TLabel", -1},  // 38
    {"Label34", "TLabel", 0x100},  // 39
    {"label49", "TLabel", -1},  // 40
    {"Label35", "TLabel", 0x0},  // 41
    {"Label43", "TLabel", 0x100},  // 42
    {"Bevel7", "TBevel", 0x0},  // 43
    {"Label44", "TLabel", -1},  // 44
    {"hpein", "TCheckBox", 0x110},  // 45
    {"hpfreq", "TTrackBar", 0x10},  // 46
    {"tpfreq", "TTrackBar", 0x10},  // 47
    {"bf1freq", "TTrackBar", 0x10},  // 48
    {"bf2freq", "TTrackBar", 0x10},  // 49
    {"bf1ein", "TCheckBox", 0x110},  // 50
    {"bf1breit", "TTrackBar", 0x10},  // 51
    {"bf2breit", "TTrackBar", 0x10},  // 52
    {"bf2ein", "TCheckBox", 0x110},  // 53
    {"hpord", "TTrackBar", 0x10},  // 54
    {"tpord", "TTrackBar", 0x10},  // 55
    {"filtercharackt", "TRadioGroup", 0x110},  // 56
    {"bf1rast", "TCheckBox", 0x110},  // 57
    {"bf2rast", "TCheckBox", 0x110},  // 58
    {"bf1sperr", "TCheckBox", 0x110},  // 59
    {"bf2sperr", "TCheckBox", 0x110},  // 60
    {"Tpein", "TCheckBox", 0x110},  // 61
    {"Button3", "TButton", -1},  // 62
    {"TabSheet4", "TTabSheet", 0x100},  // 63
    {"Label45", "TLabel", 0x100},  // 64
    {"Label46", "TLabel", 0x100},  // 65
    {"Label47", "TLabel", 0x100},  // 66
    {"Label48", "TLabel", 0x100},  // 67
    {"Label50", "TLabel", 0x100},  // 68
    {"Label51", "TLabel", 0x100},  // 69
    {"Label52", "TLabel", -1},  // 70
    {"Label53", "TLabel", -1},  // 71
    {"Label54", "TLabel", -1},  // 72
    {"Label55", "TLabel", -1},  // 73
    {"Label56", "TLabel", -1},  // 74
    {"Label57", "TLabel", -1},  // 75
    {"Label58", "TLabel", -1},  // 76
    {"Label59", "TLabel", -1},  // 77
    {"Label60", "TLabel", -1},  // 78
    {"Label61", "TLabel", -1},  // 79
    {"Label62", "TLabel", -1},  // 80
    {"Label63", "TLabel", -1},  // 81
    {"Label64", "TLabel", 0x100},  // 82
    {"Label65", "TLabel", 0x100},  // 83
    {"Label66", "TLabel", -1},  // 84
    {"Label67", "TLabel", -1},  // 85
    {"Label68", "TLabel", -1},  // 86
    {"Label69", "TLabel", -1},  // 87
    {"Label70", "TLabel", 0x100},  // 88
    {"Label71", "TLabel", 0x100},  // 89
    {"Label72", "TLabel", 0x100},  // 90
    {"Label73", "TLabel", -1},  // 91
    {"Label74", "TLabel", -1},  // 92
    {"Label75", "TLabel", -1},  // 93
    {"Bevel8", "TBevel", 0x0},  // 94
    {"Bevel9", "TBevel", 0x0},  // 95
    {"Bevel10", "TBevel", 0x0},  // 96
    {"Bevel11", "TBevel", 0x0},  // 97
    {"Bevel12", "TBevel", 0x0},  // 98
    {"TrackBar1", "TTrackBar", 0x10},  // 99
    {"TrackBar2", "TTrackBar", 0x10},  // 100
    {"TrackBar3", "TTrackBar", 0x10},  // 101
    {"TrackBar4", "TTrackBar", 0x10},  // 102
    {"TrackBar5", "TTrackBar", 0x10},  // 103
    {"CheckBox4", "TCheckBox", 0x110},  // 104
    {"CheckBox8", "TCheckBox", 0x110},  // 105
    {"CheckBox9", "TCheckBox", 0x110},  // 106
    {"CheckBox10", "TCheckBox", 0x110},  // 107
    {"CheckBox11", "TCheckBox", 0x110},  // 108
    {"CheckBox13", "TCheckBox", 0x110},  // 109
    {"CheckBox14", "TCheckBox", 0x110},  // 110
    {"TrackBar7", "TTrackBar", 0x10},  // 111
    {"TrackBar8", "TTrackBar", 0x10},  // 112
    {"CheckBox12", "TCheckBox", 0x110},  // 113
    {"CheckBox18", "TCheckBox", 0x110},  // 114
    {"CheckBox19", "TCheckBox", 0x110},  // 115
    {"TabSheet1", "TTabSheet", 0x100},  // 116
    {"RadioGroup1", "TRadioGroup", 0x1110},  // 117
    {"GroupBox1", "TGroupBox", 0x100},  // 118
    {"Label33", "TLabel", 0x100},  // 119
    {"Label36", "TLabel", -1},  // 120
    {"Label37", "TLabel", -1},  // 121
    {"Label38", "TLabel", -1},  // 122
    {"Label79", "TLabel", 0x0},  // 123
    {"rauschein", "TCheckBox", 0x110},  // 124
    {"rauschpegel", "TTrackBar", 0x10},  // 125
    {"rauschauto", "TCheckBox", 0x110},  // 126
    {"squelchpegel", "TTrackBar", 0x0},  // 127
    {"StaticText1", "TStaticText", 0x0},  // 128
    {"CheckBox3", "TCheckBox", 0x110},  // 129
    {"CheckBox15", "TCheckBox", 0x0},  // 130
    {"GroupBox9", "TGroupBox", 0x100},  // 131
    {"CheckBox6", "TCheckBox", 0x110},  // 132
    {"CheckBox5", "TCheckBox", 0x110},  // 133
    {"UpDown1", "TUpDown", 0x0},  // 134
    {"UpDown2", "TUpDown", 0x1},  // 135
    {"UpDown3", "TUpDown", 0x2},  // 136
    {"GroupBox4", "TGroupBox", 0x100},  // 137
    {"Label80", "TLabel", 0x0},  // 138
    {"CheckBox16", "TCheckBox", 0x110},  // 139
    {"TrackBar10", "TTrackBar", 0x10},  // 140
    {"GroupBox8", "TGroupBox", 0x100},  // 141
    {"Label76", "TLabel", 0x0},  // 142
    {"CheckBox7", "TCheckBox", 0x10},  // 143
    {"TrackBar9", "TTrackBar", 0x10},  // 144
    {"TrackBar6", "TTrackBar", 0x10},  // 145
    {"TabSheet3", "TTabSheet", 0x100},  // 146
    {"GroupBox2", "TGroupBox", 0x100},  // 147
    {"fftglatt", "TRadioGroup", 0x1120},  // 148
    {"bgfarbe", "TRadioGroup", 0x1120},  // 149
    {"lighton", "TCheckBox", 0x1120},  // 150
    {"colorchoice", "TButton", 0x100},  // 151
    {"Radiolevel", "TRadioGroup", 0x1120},  // 152
    {"GroupBox7", "TGroupBox", 0x100},  // 153
    {"Combotaste", "TComboBox", -2},  // 154
    {"Edittaste", "TEdit", 0x0},  // 155
    {"tastbeleg", "TButton", 0x100},  // 156
    {"GroupBox5", "TGroupBox", 0x100},  // 157
    {"Label32", "TLabel", 0x100},  // 158
    {"CheckBox29", "TCheckBox", 0x2},  // 159
    {"ComboBox1", "TComboBox", 0x20},  // 160
    {"ComboBoxmixereingang", "TComboBox", 0x40},  // 161
    {"CheckBox17", "TCheckBox", 0x4},  // 162
    {"CheckBox20", "TCheckBox", 0x4},  // 163
    {"CheckBox1", "TCheckBox", 0x120},  // 164
    {"TrackBar12", "TTrackBar", 0x2},  // 165
    {"CheckBox25", "TCheckBox", 0x2},  // 166
    {"CheckBox26", "TCheckBox", 0x2},  // 167
    {"CheckBox30", "TCheckBox", 0x4},  // 168
    {"trackbareingang", "TTrackBar", 0x4},  // 169
    {"Button2", "TButton", 0x0},  // 170
    {"GroupBox6", "TGroupBox", 0x100},  // 171
    {"LabelDigaus", "TLabel", 0x100},  // 172
    {"Label39", "TLabel", 0x100},  // 173
    {"Label40", "TLabel", 0x100},  // 174
    {"TrackBarwaveaus", "TTrackBar", 0x3},  // 175
    {"TrackBardigaus", "TTrackBar", 0x20},  // 176
    {"ComboBox2", "TComboBox", 0x20},  // 177
    {"TrackBar11", "TTrackBar", 0x20},  // 178
    {"Button1", "TButton", 0x0},  // 179
    {"CheckBox21", "TCheckBox", 0x3},  // 180
    {"CheckBox22", "TCheckBox", 0x3},  // 181
    {"ComboBox3", "TComboBox", 0x40},  // 182
    {"TrackBar13", "TTrackBar", 0x1},  // 183
    {"CheckBox23", "TCheckBox", 0x1},  // 184
    {"CheckBox24", "TCheckBox", 0x1},  // 185
    {"CheckBox27", "TCheckBox", 0x1},  // 186
    {"CheckBox28", "TCheckBox", 0x3},  // 187
    {"ColorDialog1", "TColorDialog", 0x0},  // 188
};
// clang-format on

}  // namespace

TEST(Components, CountOrderAndNames) {
    EXPECT_EQ(component_count, 189);
    // Spot checks at the start of each tab sheet and at both ends catch a shift of whole blocks,
    // which would move every later index.
    EXPECT_STREQ(component_info(0).name, "PageControl1");
    EXPECT_STREQ(component_info(62).name, "Button3");
    EXPECT_STREQ(component_info(63).name, "TabSheet4");
    EXPECT_STREQ(component_info(116).name, "TabSheet1");
    EXPECT_STREQ(component_info(146).name, "TabSheet3");
    EXPECT_STREQ(component_info(188).name, "ColorDialog1");
    // Each name must resolve to its own index. A duplicated name would fail here, because find
    // returns only one index for both components.
    for (int i = 0; i < component_count; ++i)
        EXPECT_EQ(SettingsModel::find(component_info(i).name), i);
    EXPECT_EQ(SettingsModel::find("nosuch"), -1);
}

TEST(Components, LegacyNamesKindsAndTagsStayInCreationOrder) {
    // Both lists must have the same length before they are compared row by row; otherwise the loop
    // could read past the table.
    ASSERT_EQ(std::size(legacy_components), static_cast<size_t>(component_count));
    for (int i = 0; i < component_count; ++i) {
        const LegacyComponent& want = legacy_components[i];
        const ComponentDef& got = component_info(i);
        EXPECT_STREQ(got.name, want.name) << "component " << i;
        // class_name turns the kind enum back into the toolkit class string that the table
        // records.
        EXPECT_STREQ(class_name(got.kind), want.kind) << want.name;
        EXPECT_EQ(got.tag, want.tag) << want.name;
    }
}

TEST(Components, CaptionClassHoldsTheTranslatedControls) {
    // The 74 indices whose Tag caption_class accepts, in creation order.
    const std::vector<int> expected = {
        1,   5,   6,   7,   8,   10,  11,  12,  13,  14,  15,  16,  39,  42,  45,
        50,  53,  56,  57,  58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,
        82,  83,  88,  89,  90,  104, 105, 106, 107, 108, 109, 110, 113, 114, 115,
        116, 117, 118, 119, 124, 126, 129, 131, 132, 133, 137, 139, 141, 146, 147,
        148, 149, 150, 151, 152, 153, 156, 157, 158, 164, 171, 172, 173, 174};
    std::vector<int> got;
    for (int i = 0; i < component_count; ++i)
        if (caption_class(component_info(i).tag)) got.push_back(i);
    // The size is checked separately, so a failure reports a count as well as two long lists.
    EXPECT_EQ(got.size(), 74u);
    EXPECT_EQ(got, expected);
}

TEST(Components, ItemsClassHoldsFourRadioGroups) {
    std::vector<int> got;
    for (int i = 0; i < component_count; ++i) {
        const ComponentDef& d = component_info(i);
        // items_class alone is not enough: only radio groups and combo boxes are counted, so other
        // kinds that share such a Tag are left out.
        if (items_class(d.tag) &&
            (d.kind == ComponentKind::radiogroup || d.kind == ComponentKind::combobox))
            got.push_back(i);
    }
    // Exactly these four, in creation order. iir_response is also a radio group, yet items_class
    // does not select it. It still has items, as the last check shows.
    EXPECT_EQ(got, (std::vector<int>{hum_mode, spectrum_smoothing, lcd_colour, level_meter_mode}));
    // A fresh model holds the built-in item texts, compared here word for word, including case and
    // spaces.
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
            // The 19 track bars stored in a preset. Creation order differs from name order:
            // TrackBar10 comes before TrackBar9 and TrackBar6.
            return storage_class(d.tag) == tag_preset && d.kind == ComponentKind::trackbar;
        }),
        (std::vector<std::string>{"hpfreq", "tpfreq", "bf1freq", "bf2freq", "bf1breit", "bf2breit",
                                  "hpord", "tpord", "TrackBar1", "TrackBar2", "TrackBar3",
                                  "TrackBar4", "TrackBar5", "TrackBar7", "TrackBar8", "rauschpegel",
                                  "TrackBar10", "TrackBar9", "TrackBar6"}));
    EXPECT_EQ(
        names_where([](const ComponentDef& d) {
            // The 27 check boxes and radio groups stored in a preset, in creation order. For
            // example, CheckBox12 follows CheckBox14.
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
    // tag_config picks nine controls across several kinds, and tag_mixersel picks exactly two
    // combo boxes.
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
    // Each mixer view is matched by Tag equality, not by a class test. The kind filter drops
    // UpDown2 and UpDown3, whose Tags are 1 and 2, as well as buttons and labels.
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
    // A fresh model's position and range for the high-pass track bar. The Clamping cases below
    // rely on this 20..1000 range.
    EXPECT_EQ(s.pos(iir_highpass_hz), 500);
    EXPECT_EQ(s.minimum(iir_highpass_hz), 20);
    EXPECT_EQ(s.maximum(iir_highpass_hz), 1000);
    EXPECT_EQ(s.pos(fir_taps), 4);
    EXPECT_EQ(s.pos(noise_gate_level), 10);
    EXPECT_EQ(s.pos(output_attenuation), 5);
    EXPECT_EQ(s.item_index(hum_mode), 0);
    EXPECT_FALSE(s.checked(iir_highpass_on));
    EXPECT_EQ(s.item_index(input_device), -1);  // no devices listed yet
    // These controls start disabled. iir_highpass_hz stands for an ordinary control, which starts
    // enabled.
    for (int id : {squelch_level, squelch_on, tone_depth, fir_band1_track_on, fir_band2_track_on,
                   squelch_level_title})
        EXPECT_FALSE(s.enabled(id)) << component_info(id).name;
    EXPECT_TRUE(s.enabled(iir_highpass_hz));
    EXPECT_EQ(s.caption(more_filters_page), "Erweiterte Filter ");
    EXPECT_EQ(s.caption(noise_group), "Rauschredudtion");
    EXPECT_EQ(s.title(), "Filtereinstellungen");
    EXPECT_STREQ(class_name(s.kind(key_choice)), "TComboBox");
    // key_choice and create_language_file keep their negative Tags, -2 and -1, as in the table
    // above.
    EXPECT_EQ(s.tag(key_choice), -2);
    EXPECT_EQ(s.tag(create_language_file), -1);
}

struct ClampCase {
    // The component to set.
    int id;
    // The value passed to set from code.
    int set;
    // What value must report afterwards.
    int expect;
};

class Clamping : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamping, SetFromCodeIsLimitedByTheControl) {
    SettingsModel s;
    // input_device gets three items first, so its valid indices are 0 to 2.
    s.set_items(input_device, {"a", "b", "c"});
    s.set(GetParam().id, GetParam().set);
    EXPECT_EQ(s.value(GetParam().id), GetParam().expect);
}

// Track bars clamp into their range: 5 gives 20 and 5000 gives 1000. A check box turns any nonzero
// value into 1. For hum_mode, an index past the end becomes the last item (255 gives 4), and any
// negative index becomes -1. For input_device, an index past the end gives -1 instead, unlike
// hum_mode.
INSTANTIATE_TEST_SUITE_P(
    Settings, Clamping,
    ::testing::Values(ClampCase{iir_highpass_hz, 5, 20}, ClampCase{iir_highpass_hz, 5000, 1000},
                      ClampCase{iir_highpass_hz, 640, 640}, ClampCase{iir_highpass_on, 7, 1},
                      ClampCase{hum_mode, 255, 4}, ClampCase{hum_mode, -5, -1},
                      ClampCase{hum_mode, -1, -1}, ClampCase{hum_mode, 3, 3},
                      ClampCase{input_device, 3, -1}, ClampCase{input_device, -3, -1},
                      ClampCase{input_device, 2, 2}),
    [](const ::testing::TestParamInfo<ClampCase>& info) {
        // The test name joins the component name and the value. A negative value is spelled with
        // "minus", because gtest allows only letters, digits and underscores in these names.
        const int set = info.param.set;
        return std::string(component_info(info.param.id).name) + "_" +
               (set < 0 ? "minus" + std::to_string(-set) : std::to_string(set));
    });

TEST(Settings, EventsFireOnlyWhenTheValueChanges) {
    SettingsModel s;
    std::vector<int> fired;
    // The handler receives the sender's id. The second argument is not used here.
    s.set_handler(ChangeHandler::apply_filter_settings,
                  [&](int sender, int) { fired.push_back(sender); });
    // The comparison is made after clamping. Setting 5000 then 1200 changes the stored value only
    // once, so the list holds exactly two senders.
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
    // Set from code without an origin: the combo box's handler stays quiet, though the index does
    // change.
    s.set(input_device, 1);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(s.item_index(input_device), 1);
    // The same kind of change with Origin::user does fire mixer_changed.
    s.set(input_device, 0, Origin::user);
    EXPECT_EQ(fired, 1);
}

TEST(Settings, ObserversHearOfEveryKindOfChange) {
    SettingsModel s;
    std::vector<std::pair<int, Change>> heard;
    // add_observer returns a token, which is later used to remove the observer.
    const int token = s.add_observer([&](int id, Change c) { heard.emplace_back(id, c); });
    s.set(iir_lowpass_hz, 3000);
    s.set_caption(fir_band2_width_scale_low, "10");
    s.set_enabled(output_master_switch_1, true);
    s.set_range(fir_band1_width, 1, 100);
    s.set_items(output_source, {"Line"});
    s.set_text(key_text, "Kurzwelle");
    s.set_title("Filter settings");
    // Each setter reports its own Change kind, in call order. The title is reported under
    // dialogtitle_id, since it belongs to no control.
    EXPECT_EQ(heard,
              (std::vector<std::pair<int, Change>>{{iir_lowpass_hz, Change::value},
                                                   {fir_band2_width_scale_low, Change::caption},
                                                   {output_master_switch_1, Change::enabled},
                                                   {fir_band1_width, Change::range},
                                                   {output_source, Change::items},
                                                   {key_text, Change::text},
                                                   {dialogtitle_id, Change::title}}));
    // After removal nothing more is recorded, so the count stays at the seven changes above.
    s.remove_observer(token);
    s.set(iir_lowpass_hz, 2000);
    EXPECT_EQ(heard.size(), 7u);
}

TEST(Settings, ShrinkingARangeLimitsAndFires) {
    SettingsModel s;
    int fired = 0;
    s.set_handler(ChangeHandler::apply_filter_settings, [&](int, int) { ++fired; });
    // set_range on its own fires nothing here, since the count is only 1 after the one set.
    s.set_range(fir_band1_width, 1, 100);
    s.set(fir_band1_width, 80);
    EXPECT_EQ(fired, 1);
    // Shrinking the range below the current position clamps it, 80 to 21, and fires the handler as
    // a value change does.
    s.set_range(fir_band1_width, 1, 21);
    EXPECT_EQ(s.pos(fir_band1_width), 21);
    EXPECT_EQ(fired, 2);
}

TEST(Settings, ButtonsAndUpDownsPassTheirDirection) {
    SettingsModel s;
    std::vector<std::pair<int, int>> got;
    s.set_handler(ChangeHandler::shift_step_clicked,
                  [&](int sender, int dir) { got.emplace_back(sender, dir); });
    // Each click passes its sender and direction through to shift_step_clicked unchanged.
    s.click(shift_step_1, +1);
    s.click(shift_step_100, -1);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{shift_step_1, 1}, {shift_step_100, -1}}));
}

namespace {

// Records each display hook call by name, in call order. update_panel is recorded as "oberfl".
struct RecordingHooks : DisplayHooks {
    std::vector<std::string> calls;
    void draw_status_icons() override { calls.push_back("icons"); }
    void draw_status_values() override { calls.push_back("values"); }
    void update_panel() override { calls.push_back("oberfl"); }
};

}  // namespace

TEST(ApplyFilterSettings, NothingWhileSettingsAreNotReady) {
    ProgramCore k;
    RecordingHooks h;
    k.set_hooks(&h);
    // Without hold_rebuilds(false) the settings are not ready. Values are stored, but no rebuild
    // happens and no hook is called.
    k.set_control(iir_highpass_on, 1);
    k.set_control(level_meter_mode, 2);
    EXPECT_EQ(k.rebuilds(), 0);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_TRUE(k.settings().checked(iir_highpass_on));
}

TEST(ApplyFilterSettings, EveryFilterControlRebuildsAndRedraws) {
    ProgramCore k;
    RecordingHooks h;
    k.set_hooks(&h);
    k.hold_rebuilds(false);
    // One filter control gives one rebuild, then a redraw of the status icons and then the values,
    // in that order.
    k.set_control(iir_highpass_hz, 300);
    EXPECT_EQ(k.rebuilds(), 1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values"}));
    // A band 2 frequency and a band 2 width each rebuild on their own, which brings the count to
    // 3.
    k.set_control(iir_band2_hz, 1500);  // band 2 moves take effect at once too
    k.set_control(iir_band2_width, 5);
    EXPECT_EQ(k.rebuilds(), 3);
    h.calls.clear();
    // level_meter_mode also calls update_panel after the two status hooks.
    k.set_control(level_meter_mode, 1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values", "oberfl"}));
    k.set_control(spectrum_smoothing, 2);  // not a filter control
    // After level_meter_mode and spectrum_smoothing, the count has risen by one only, from 3 to 4.
    EXPECT_EQ(k.rebuilds(), 4);
}

TEST(ApplyFilterSettings, RedrawsTheStatusColumnWithTheChainLockReleased) {
    // The painting must not hold up the audio thread, which waits for the chain lock.
    ProgramCore k;
    // try_lock succeeds only when the chain lock is free, and the lock is released again at once.
    // locked counts hook calls made while the lock was held.
    struct Probe : DisplayHooks {
        ProgramCore* k;
        int calls = 0, locked = 0;
        void probe() {
            ++calls;
            if (CoreInside::chain_lock(*k).try_lock())
                CoreInside::chain_lock(*k).unlock();
            else
                ++locked;
        }
        void draw_status_icons() override { probe(); }
        void draw_status_values() override { probe(); }
    } p;
    p.k = &k;
    k.set_hooks(&p);
    k.hold_rebuilds(false);
    // apply_filter_settings, called directly with -1 as the sender, still rebuilds once and calls
    // both status hooks.
    k.apply_filter_settings(-1);
    EXPECT_EQ(k.rebuilds(), 1);
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(p.locked, 0);
}
