// The options dialog's components in creation order. The order, the Tags and the kinds are
// part of the file formats (presets, "config.dat", language files): never reorder.
#include <array>
#include <cassert>

#include "settings/settings_model.h"

namespace ks {
namespace {

using enum ComponentKind;
using h = ChangeHandler;

// Builds a row from name, kind, tag and caption only, with items null; every field after items is
// left to ComponentDef's own defaults. It serves the page control, tab sheets, bevels, the edit
// field and the colour dialog, and, through lab and scale, the labels.
constexpr ComponentDef plain(const char* n, ComponentKind k, int tag, const char* caption = "") {
    return ComponentDef{n, k, tag, caption, nullptr};
}
// Labels carry the tag given in their row. Most use T, but Label35, Label79, Label80 and Label76
// use 0, and label49 and Label44 use -1.
constexpr ComponentDef lab(const char* n, int tag, const char* caption) {
    return plain(n, label, tag, caption);
}
// Every scale label gets tag -1 and a fixed text caption such as "20", "rel." or "16 32 ... 512";
// only the name and caption differ between these rows.
constexpr ComponentDef scale(const char* n, const char* caption) {
    return lab(n, -1, caption);
}
// The range is fixed at 0 to 1 with default 0, so a checkbox row gives only its tag, caption,
// handler and, for the few that start disabled such as CheckBox10 and CheckBox13, enabled = false.
// The positional fields after items are min, max, default, enabled and handler, in the order bar
// shows by name.
constexpr ComponentDef chk(const char* n, int tag, const char* caption, ChangeHandler hd,
                           bool enabled = true) {
    return ComponentDef{n, checkbox, tag, caption, nullptr, 0, 1, 0, enabled, hd};
}
// Only trackbars set the two trailing fields, vertical and tick. For example, hpfreq passes min
// 20, max 1000, default 500, vertical true and tick 100, while TrackBar6 and the mixer trackbars
// pass tick 0.
constexpr ComponentDef bar(const char* n, int tag, int min, int max, int def, bool vertical,
                           int tick, ChangeHandler hd, bool enabled = true) {
    return ComponentDef{n, trackbar, tag, "", nullptr, min, max, def, enabled, hd, vertical, tick};
}
// items is one string with the choices separated by newlines: "Butterworth\nTschebyscheff 3 dB"
// gives two choices, and RadioGroup1 gives five. Radio groups and combo boxes get min -1 and max
// 0.
constexpr ComponentDef radio(const char* n, int tag, const char* caption, const char* items,
                             ChangeHandler hd) {
    return ComponentDef{n, radiogroup, tag, caption, items, -1, 0, 0, true, hd};
}
// Combo boxes get an empty items string rather than nullptr and no caption; only the name, tag and
// handler vary between their rows.
constexpr ComponentDef combo(const char* n, int tag, ChangeHandler hd) {
    return ComponentDef{n, combobox, tag, "", "", -1, 0, 0, true, hd};
}
// Buttons keep min, max and default at 0, so the tag and handler tell them apart. For example,
// tastbeleg shares key_assignment_changed with Combotaste, while Button1 and Button2 use
// mixer_changed.
constexpr ComponentDef btn(const char* n, int tag, const char* caption, ChangeHandler hd) {
    return ComponentDef{n, button, tag, caption, nullptr, 0, 0, 0, true, hd};
}
// All three up-downs share the range -100 to 100, default 0 and shift_step_clicked. The tag
// argument 0, 1 or 2 is the only field that tells UpDown1, UpDown2 and UpDown3 apart.
constexpr ComponentDef up_down(const char* n, int tag) {
    return ComponentDef{n, updown, tag, "", nullptr, -100, 100, 0, true, h::shift_step_clicked};
}

// Short aliases keep the table rows narrow. Not every row uses them: RadioGroup1, fftglatt,
// bgfarbe, lighton and Radiolevel carry the literal tags 0x1110 or 0x1120, and the mixer rows
// carry small numbers from 1 to 4, tag_config or tag_mixersel.
constexpr int P = tag_preset;
constexpr int PC = tag_preset | tag_caption;  // 0x110
constexpr int CC = tag_config | tag_caption;  // 0x120
constexpr int T = tag_caption;                // 0x100
// F is the handler of most controls on the first three tabs and of Radiolevel. M is the handler of
// every control with a handler in the Eingang and Ausgang group boxes, except CheckBox1.
constexpr h F = h::apply_filter_settings;
constexpr h M = h::mixer_changed;

// A row's position is its component id as used by component_info, so PageControl1 is 0 and
// TabSheet2 is 1. The array size is component_count: more rows than that do not compile, while
// fewer compile and leave the trailing entries initialized from empty braces. Adding a component
// therefore needs both a row and a matching count.
const std::array<ComponentDef, component_count> table = {{
    plain("PageControl1", pagecontrol, 0),
    // Tab "IIR Filter"
    plain("TabSheet2", tabsheet, T, "IIR Filter"),
    plain("Bevel1", bevel, 0),
    plain("Bevel2", bevel, 0),
    plain("Bevel3", bevel, 0),
    lab("Label1", T, "Hochpaß"),
    lab("Label2", T, "Tiefpaß"),
    lab("Label3", T, "Bandfilter1"),
    lab("Label4", T, "Bandfilter2"),
    plain("Bevel4", bevel, 0),
    lab("Label5", T, "Grenzfrequenz"),
    lab("Label6", T, "Mittenfrequenz"),
    lab("Label7", T, "Bandbreite"),
    lab("Label8", T, "Mittenfrequenz"),
    lab("Label9", T, "Bandbreite"),
    lab("Label10", T, "Ordnung"),
    lab("Label11", T, "Ordnung"),
    plain("Bevel5", bevel, 0),
    scale("Label12", "20"),
    scale("Label13", "500"),
    scale("Label14", "1000"),
    scale("Label15", "1000"),
    scale("Label16", "2500"),
    scale("Label17", "4000"),
    scale("Label18", "2  4   6  8  10"),
    scale("Label19", "2  4   6  8  10"),
    plain("Bevel6", bevel, 0),
    scale("Label20", "100"),
    scale("Label21", "2000"),
    scale("Label22", "4000"),
    scale("Label23", "0.01"),
    scale("Label24", "rel."),
    scale("Label25", "0.2"),
    scale("Label26", "100"),
    scale("Label27", "2000"),
    scale("Label28", "4000"),
    scale("Label29", "0.01"),
    scale("Label30", "rel."),
    scale("Label31", "0.2"),
    lab("Label34", T, "Digital Signal Verarbeitungs Software "),
    lab("label49", -1, "für Linux, 11025 Hz"),
    lab("Label35", 0, "Sonavik-Klangsieb"),
    lab("Label43", T, "Grenzfrequenz"),
    plain("Bevel7", bevel, 0),
    lab("Label44", -1, "Version 0.7b"),
    chk("hpein", PC, "aktiv", F),
    bar("hpfreq", P, 20, 1000, 500, true, 100, F),
    bar("tpfreq", P, 1000, 4000, 2500, true, 300, F),
    bar("bf1freq", P, 100, 4000, 2000, true, 400, F),
    bar("bf2freq", P, 100, 4000, 2000, true, 400, F),
    chk("bf1ein", PC, "aktiv", F),
    bar("bf1breit", P, 1, 21, 11, true, 2, F),
    bar("bf2breit", P, 1, 21, 11, true, 2, F),
    chk("bf2ein", PC, "aktiv", F),
    bar("hpord", P, 1, 5, 2, false, 1, F),
    bar("tpord", P, 1, 5, 2, false, 1, F),
    radio("filtercharackt", PC, "Hp/Tp-Charackter", "Butterworth\nTschebyscheff 3 dB", F),
    chk("bf1rast", PC, "einrasten", F),
    chk("bf2rast", PC, "einrasten", F),
    chk("bf1sperr", PC, "Bandsperre", F),
    chk("bf2sperr", PC, "Bandsperre", F),
    chk("Tpein", PC, "aktiv", F),
    btn("Button3", -1, "Create lngfile", h::create_language_file_clicked),
    // Tab "FIR Filter"
    plain("TabSheet4", tabsheet, T, "FIR Filter"),
    lab("Label45", T, "Hochpaß"),
    lab("Label46", T, "Tiefpaß"),
    lab("Label47", T, "Bandfilter1"),
    lab("Label48", T, "Bandfilter2"),
    lab("Label50", T, "Mittenfrequenz"),
    lab("Label51", T, "Bandbreite"),
    scale("Label52", "20"),
    scale("Label53", "500"),
    scale("Label54", "1000"),
    scale("Label55", "0.01"),
    scale("Label56", "1000"),
    scale("Label57", "2500"),
    scale("Label58", "4000"),
    scale("Label59", "rel."),
    scale("Label60", "0.2"),
    scale("Label61", "100"),
    scale("Label62", "2000"),
    scale("Label63", "4000"),
    lab("Label64", T, "Grenzfrequenz"),
    lab("Label65", T, "Grenzfrequenz"),
    scale("Label66", "100"),
    scale("Label67", "2000"),
    scale("Label68", "4000"),
    scale("Label69", "16       32       64    128     256     512"),
    lab("Label70", T, "Mittenfrequenz"),
    lab("Label71", T, "Bandbreite"),
    lab("Label72", T, "Ordnung"),
    scale("Label73", "0.01"),
    scale("Label74", "rel."),
    scale("Label75", "0.2"),
    plain("Bevel8", bevel, 0),
    plain("Bevel9", bevel, 0),
    plain("Bevel10", bevel, 0),
    plain("Bevel11", bevel, 0),
    plain("Bevel12", bevel, 0),
    bar("TrackBar1", P, 1, 21, 11, true, 2, F),
    bar("TrackBar2", P, 100, 4000, 2000, true, 400, F),
    bar("TrackBar3", P, 1, 21, 11, true, 2, F),
    bar("TrackBar4", P, 100, 4000, 2000, true, 400, F),
    bar("TrackBar5", P, 20, 1000, 500, true, 100, F),
    chk("CheckBox4", PC, "aktiv", F),
    chk("CheckBox8", PC, "aktiv", F),
    chk("CheckBox9", PC, "aktiv", F),
    chk("CheckBox10", PC, "nachführen", F, false),
    chk("CheckBox11", PC, "Bandsperre", F),
    chk("CheckBox13", PC, "nachführen", F, false),
    chk("CheckBox14", PC, "Bandsperre", F),
    bar("TrackBar7", P, 4, 9, 4, false, 1, F),
    bar("TrackBar8", P, 1000, 4000, 2500, true, 300, F),
    chk("CheckBox12", PC, "aktiv", F),
    chk("CheckBox18", PC, "abs. Bandbreite", h::update_fir_width_mode),
    chk("CheckBox19", PC, "abs. Bandbreite", h::update_fir_width_mode),
    // Tab "Erweiterte Filter "
    plain("TabSheet1", tabsheet, T, "Erweiterte Filter "),
    radio("RadioGroup1", 0x1110, "Brummfilter", "aus\n50 Hz\n60 Hz\nfeste Freq\nfreilaufend", F),
    plain("GroupBox1", groupbox, T, "Rauschredudtion"),
    lab("Label33", T, "Rauschpegel"),
    scale("Label36", "-40"),
    scale("Label37", "-20"),
    scale("Label38", "0"),
    lab("Label79", 0, "not optimized"),
    chk("rauschein", PC, "dyn. Verstärkung", F),
    bar("rauschpegel", P, 0, 40, 10, false, 10, F),
    chk("rauschauto", PC, "automatisch", F),
    bar("squelchpegel", 0, 0, 40, 0, false, 10, F, false),
    ComponentDef{"StaticText1", statictext, 0, "Rauschsperrepegel", nullptr, 0, 0, 0, false},
    chk("CheckBox3", PC, "dyn. Filterung", F),
    chk("CheckBox15", 0, "Rauschsperre", F, false),
    plain("GroupBox9", groupbox, T, "Frequenzverschiebung"),
    chk("CheckBox6", PC, "aktiv", F),
    chk("CheckBox5", PC, "Invertieren", F),
    up_down("UpDown1", 0),
    up_down("UpDown2", 1),
    up_down("UpDown3", 2),
    plain("GroupBox4", groupbox, T, "Tonefilter"),
    lab("Label80", 0, "not optimized"),
    chk("CheckBox16", PC, "aktiv", F),
    bar("TrackBar10", P, 10, 30, 10, false, 5, F, false),
    plain("GroupBox8", groupbox, T, "Peakfilter"),
    lab("Label76", 0, "not optimized"),
    chk("CheckBox7", P, "aktiv", F),
    bar("TrackBar9", P, 10, 30, 10, false, 5, F),
    bar("TrackBar6", P, 10, 1000, 10, true, 0, F),
    // Tab "Optionen"
    plain("TabSheet3", tabsheet, T, "Optionen"),
    plain("GroupBox2", groupbox, T, "Anzeige"),
    radio("fftglatt", 0x1120, "FFT-Glättung", "Keine\nMittel\nHoch\nSpitzen", h::none),
    radio("bgfarbe", 0x1120, "Hintergrundfarbe", "LCDgrün\nLCDblau\nLCDrot\nDeine",
          h::lcd_colour_changed),
    chk("lighton", 0x1120, "Hell", h::lcd_colour_changed),
    btn("colorchoice", T, "WähleFarbe", h::choose_colour_clicked),
    radio("Radiolevel", 0x1120, "Levelmeter", "Spitze\nEffektiv\nDynamik", F),
    plain("GroupBox7", groupbox, T, "Tastenbelegungen"),
    combo("Combotaste", -2, h::key_assignment_changed),
    plain("Edittaste", edit, 0),
    btn("tastbeleg", T, "Speichern", h::key_assignment_changed),
    plain("GroupBox5", groupbox, T, "Eingang"),
    lab("Label32", T, "SummIn"),
    chk("CheckBox29", 2, "mute", M),
    combo("ComboBox1", tag_config, M),
    combo("ComboBoxmixereingang", tag_mixersel, M),
    chk("CheckBox17", 4, "control0", M, false),
    chk("CheckBox20", 4, "control1", M, false),
    chk("CheckBox1", CC, "init vor Ausgang", h::none),
    bar("TrackBar12", 2, 0, 10, 5, true, 0, M),
    chk("CheckBox25", 2, "control0", M, false),
    chk("CheckBox26", 2, "control1", M, false),
    chk("CheckBox30", 4, "CheckBox30", M),
    bar("trackbareingang", 4, 0, 10, 5, true, 0, M),
    btn("Button2", 0, "save_DSPoff", M),
    plain("GroupBox6", groupbox, T, "Ausgang"),
    lab("LabelDigaus", T, "Digaus"),
    lab("Label39", T, "Beep"),
    lab("Label40", T, "SummAus"),
    bar("TrackBarwaveaus", 3, 0, 10, 5, true, 0, M),
    bar("TrackBardigaus", tag_config, 0, 10, 5, false, 0, M),
    combo("ComboBox2", tag_config, M),
    bar("TrackBar11", tag_config, 0, 10, 5, false, 0, M),
    btn("Button1", 0, "Reset", M),
    chk("CheckBox21", 3, "control0", M, false),
    chk("CheckBox22", 3, "control1", M, false),
    combo("ComboBox3", tag_mixersel, M),
    bar("TrackBar13", 1, 0, 10, 5, true, 0, M),
    chk("CheckBox23", 1, "control0", M, false),
    chk("CheckBox24", 1, "control1", M, false),
    chk("CheckBox27", 1, "mute", M),
    chk("CheckBox28", 3, "mute", M),
    plain("ColorDialog1", colordialog, 0),
}};

}  // namespace

// Returns the row at position id. The range check is an assert, which is compiled out when NDEBUG
// is defined, so callers must keep 0 <= id < component_count themselves.
const ComponentDef& component_info(int id) {
    assert(id >= 0 && id < component_count);
    return table[static_cast<size_t>(id)];
}

// Gives each kind a fixed class name string, such as "TTrackBar" for trackbar. The switch has no
// default label, so compilers that check enum switches can warn when a kind lacks a case. Every
// kind used in the table has a case here.
const char* class_name(ComponentKind k) {
    switch (k) {
        case pagecontrol:
            return "TPageControl";
        case tabsheet:
            return "TTabSheet";
        case bevel:
            return "TBevel";
        case label:
            return "TLabel";
        case checkbox:
            return "TCheckBox";
        case trackbar:
            return "TTrackBar";
        case radiogroup:
            return "TRadioGroup";
        case combobox:
            return "TComboBox";
        case button:
            return "TButton";
        case groupbox:
            return "TGroupBox";
        case statictext:
            return "TStaticText";
        case edit:
            return "TEdit";
        case updown:
            return "TUpDown";
        case colordialog:
            return "TColorDialog";
    }
    // Reached only for a value outside the named enumerators, such as one made by a cast; the
    // caller then gets an empty string, never a null pointer.
    return "";
}

}  // namespace ks
