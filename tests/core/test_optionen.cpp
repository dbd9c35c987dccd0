/*
 * Checks the settings dialog's component table and the tsettings object that holds each control's
 * state, then how klangcore reacts to its events. The first tests walk componentinfo(i) over every
 * index and sort controls by their tag through captionclass, itemsclass and storageclass, which
 * pins both names and table order. Later tests build a tsettings, change values from code or as
 * the user, and watch handlers and observers. The last ones wire a klangcore to display hooks and
 * check that rebuilds and redraws happen only after setready(true), under the chain lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/klangcore.h"
#include "settings/optionen.h"

using namespace ks;

namespace {

// Returns, in table order, the name of every component the predicate accepts, so each expected
// list below also pins creation order; the capture-less lambdas passed in convert to this function
// pointer.
std::vector<std::string> names_where(bool (*pred)(const componentdef&)) {
    std::vector<std::string> out;
    for (int i = 0; i < ncomponents; ++i)
        if (pred(componentinfo(i))) out.emplace_back(componentinfo(i).name);
    return out;
}

}  // namespace

TEST(Components, CountOrderAndNames) {
    EXPECT_EQ(ncomponents, 189);
    EXPECT_STREQ(componentinfo(0).name, "PageControl1");
    EXPECT_STREQ(componentinfo(62).name, "Button3");
    EXPECT_STREQ(componentinfo(63).name, "TabSheet4");
    EXPECT_STREQ(componentinfo(116).name, "TabSheet1");
    EXPECT_STREQ(componentinfo(146).name, "TabSheet3");
    EXPECT_STREQ(componentinfo(188).name, "ColorDialog1");
    // find must give back i for every name, which holds only if every name in the table is
    // distinct; an unknown name yields -1.
    for (int i = 0; i < ncomponents; ++i) EXPECT_EQ(tsettings::find(componentinfo(i).name), i);
    EXPECT_EQ(tsettings::find("nosuch"), -1);
}

TEST(Components, CaptionClassHoldsTheTranslatedControls) {
    // Indices of the 74 controls whose tag falls in the caption class, ascending because they are
    // gathered by walking the table.
    const std::vector<int> expected = {
        1,   5,   6,   7,   8,   10,  11,  12,  13,  14,  15,  16,  39,  42,  45,
        50,  53,  56,  57,  58,  59,  60,  61,  63,  64,  65,  66,  67,  68,  69,
        82,  83,  88,  89,  90,  104, 105, 106, 107, 108, 109, 110, 113, 114, 115,
        116, 117, 118, 119, 124, 126, 129, 131, 132, 133, 137, 139, 141, 146, 147,
        148, 149, 150, 151, 152, 153, 156, 157, 158, 164, 171, 172, 173, 174};
    std::vector<int> got;
    for (int i = 0; i < ncomponents; ++i)
        if (captionclass(componentinfo(i).tag)) got.push_back(i);
    EXPECT_EQ(got.size(), 74u);
    EXPECT_EQ(got, expected);
}

TEST(Components, ItemsClassHoldsFourRadioGroups) {
    std::vector<int> got;
    for (int i = 0; i < ncomponents; ++i) {
        const componentdef& d = componentinfo(i);
        // Only radio groups and combo boxes are collected; filtercharackt, a preset radio group
        // outside this class, still answers items() below.
        if (itemsclass(d.tag) && (d.kind == ckind::radiogroup || d.kind == ckind::combobox))
            got.push_back(i);
    }
    EXPECT_EQ(got, (std::vector<int>{RadioGroup1, fftglatt, bgfarbe, Radiolevel}));
    tsettings s;
    EXPECT_EQ(s.items(RadioGroup1),
              (std::vector<std::string>{"aus", "50 Hz", "60 Hz", "feste Freq", "freilaufend"}));
    EXPECT_EQ(s.items(fftglatt), (std::vector<std::string>{"Keine", "Mittel", "Hoch", "Spitzen"}));
    EXPECT_EQ(s.items(bgfarbe),
              (std::vector<std::string>{"LCDgrün", "LCDblau", "LCDrot", "Deine"}));
    EXPECT_EQ(s.items(Radiolevel), (std::vector<std::string>{"Spitze", "Effektiv", "Dynamik"}));
    EXPECT_EQ(s.items(filtercharackt),
              (std::vector<std::string>{"Butterworth", "Tschebyscheff 3 dB"}));
}

TEST(Components, PresetControlsInCreationOrder) {
    EXPECT_EQ(
        names_where([](const componentdef& d) {
            // The order is table order, not name order: TrackBar10 comes before TrackBar9, and
            // TrackBar6 comes last.
            return storageclass(d.tag) == tag_preset && d.kind == ckind::trackbar;
        }),
        (std::vector<std::string>{"hpfreq", "tpfreq", "bf1freq", "bf2freq", "bf1breit", "bf2breit",
                                  "hpord", "tpord", "TrackBar1", "TrackBar2", "TrackBar3",
                                  "TrackBar4", "TrackBar5", "TrackBar7", "TrackBar8", "rauschpegel",
                                  "TrackBar10", "TrackBar9", "TrackBar6"}));
    EXPECT_EQ(
        names_where([](const componentdef& d) {
            return storageclass(d.tag) == tag_preset &&
                   (d.kind == ckind::checkbox || d.kind == ckind::radiogroup);
        }),
        (std::vector<std::string>{
            "hpein",      "bf1ein",      "bf2ein",     "filtercharackt", "bf1rast",    "bf2rast",
            "bf1sperr",   "bf2sperr",    "Tpein",      "CheckBox4",      "CheckBox8",  "CheckBox9",
            "CheckBox10", "CheckBox11",  "CheckBox13", "CheckBox14",     "CheckBox12", "CheckBox18",
            "CheckBox19", "RadioGroup1", "rauschein",  "rauschauto",     "CheckBox3",  "CheckBox6",
            "CheckBox5",  "CheckBox16",  "CheckBox7"}));
}

TEST(Components, ConfigurationAndMixerSelectionControls) {
    // The config class mixes kinds: radio groups, combo boxes, a checkbox and trackbars all share
    // one storage tag.
    EXPECT_EQ(names_where([](const componentdef& d) { return storageclass(d.tag) == tag_config; }),
              (std::vector<std::string>{"fftglatt", "bgfarbe", "lighton", "Radiolevel", "ComboBox1",
                                        "CheckBox1", "TrackBardigaus", "ComboBox2", "TrackBar11"}));
    EXPECT_EQ(
        names_where([](const componentdef& d) { return storageclass(d.tag) == tag_mixersel; }),
        (std::vector<std::string>{"ComboBoxmixereingang", "ComboBox3"}));
}

TEST(Components, MixerViewsByTag) {
    // Pairs a mixer view tag with the names expected to carry it, in table order.
    struct row {
        int view;
        std::vector<std::string> names;
    };
    const row rows[] = {
        {1, {"TrackBar13", "CheckBox23", "CheckBox24", "CheckBox27"}},
        {2, {"CheckBox29", "TrackBar12", "CheckBox25", "CheckBox26"}},
        {3, {"TrackBarwaveaus", "CheckBox21", "CheckBox22", "CheckBox28"}},
        {4, {"CheckBox17", "CheckBox20", "CheckBox30", "trackbareingang"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got;
        for (int i = 0; i < ncomponents; ++i) {
            const componentdef& d = componentinfo(i);
            // Up-downs, buttons and labels with the view's tag are left out, so each view lists
            // exactly four controls.
            if (d.tag == r.view && d.kind != ckind::updown && d.kind != ckind::button &&
                d.kind != ckind::label)
                got.emplace_back(d.name);
        }
        // Streaming the view number into the failure message shows which of the four rows failed.
        EXPECT_EQ(got, r.names) << "mixer view " << r.view;
    }
}

TEST(Components, DefaultsRangesAndDisabledControls) {
    tsettings s;
    EXPECT_EQ(s.pos(hpfreq), 500);
    EXPECT_EQ(s.minimum(hpfreq), 20);
    EXPECT_EQ(s.maximum(hpfreq), 1000);
    EXPECT_EQ(s.pos(TrackBar7), 4);
    EXPECT_EQ(s.pos(rauschpegel), 10);
    EXPECT_EQ(s.pos(TrackBardigaus), 5);
    EXPECT_EQ(s.itemindex(RadioGroup1), 0);
    EXPECT_FALSE(s.checked(hpein));
    EXPECT_EQ(s.itemindex(ComboBox1), -1);  // no devices listed yet
    // These start disabled, whatever their kind; a static text is among them.
    for (int id : {squelchpegel, CheckBox15, TrackBar10, CheckBox10, CheckBox13, StaticText1})
        EXPECT_FALSE(s.enabled(id)) << componentinfo(id).name;
    EXPECT_TRUE(s.enabled(hpfreq));
    EXPECT_EQ(s.caption(TabSheet1), "Erweiterte Filter ");
    EXPECT_EQ(s.caption(GroupBox1), "Rauschredudtion");
    EXPECT_EQ(s.title(), "Filtereinstellungen");
    EXPECT_STREQ(classname(s.kind(Combotaste)), "TComboBox");
    // Combotaste and Button3 carry negative tags, -2 and -1, so they fall into none of the
    // positive view tags used above.
    EXPECT_EQ(s.tag(Combotaste), -2);
    EXPECT_EQ(s.tag(Button3), -1);
}

// One clamping case: the control, the value passed to set, and the value that value() must report
// afterwards.
struct clampcase {
    int id;
    int set;
    int expect;
};

class Clamping : public ::testing::TestWithParam<clampcase> {};

TEST_P(Clamping, SetFromCodeIsLimitedByTheControl) {
    tsettings s;
    // ComboBox1 gets three items first, so its valid index range is -1..2.
    s.setitems(ComboBox1, {"a", "b", "c"});
    s.set(GetParam().id, GetParam().set);
    EXPECT_EQ(s.value(GetParam().id), GetParam().expect);
}

// Trackbars clamp to their range (5 gives 20, 5000 gives 1000), a checkbox turns 7 into 1, and a
// five-item radio group clamps into -1..4 (255 gives 4, -5 gives -1). A three-item combo box
// instead maps any index outside -1..2 to -1 (3 gives -1, not 2).
INSTANTIATE_TEST_SUITE_P(
    Settings, Clamping,
    ::testing::Values(clampcase{hpfreq, 5, 20}, clampcase{hpfreq, 5000, 1000},
                      clampcase{hpfreq, 640, 640}, clampcase{hpein, 7, 1},
                      clampcase{RadioGroup1, 255, 4}, clampcase{RadioGroup1, -5, -1},
                      clampcase{RadioGroup1, -1, -1}, clampcase{RadioGroup1, 3, 3},
                      clampcase{ComboBox1, 3, -1}, clampcase{ComboBox1, -3, -1},
                      clampcase{ComboBox1, 2, 2}),
    [](const ::testing::TestParamInfo<clampcase>& info) {
        // Test names may hold only letters, digits and underscores, so a negative value is spelled
        // out: RadioGroup1 with -5 becomes "RadioGroup1_minus5".
        const int set = info.param.set;
        return std::string(componentinfo(info.param.id).name) + "_" +
               (set < 0 ? "minus" + std::to_string(-set) : std::to_string(set));
    });

TEST(Settings, EventsFireOnlyWhenTheValueChanges) {
    tsettings s;
    std::vector<int> fired;
    s.sethandler(chandler::filtmodusupdate, [&](int sender, int) { fired.push_back(sender); });
    s.set(hpfreq, 500);  // unchanged
    EXPECT_TRUE(fired.empty());
    s.set(hpfreq, 600);
    s.set(hpfreq, 5000);  // clamped to 1000: a change
    s.set(hpfreq, 1200);  // clamped to 1000 again: no change
    // Only the 600 and the first clamped 1000 changed the value, so the handler saw hpfreq twice.
    EXPECT_EQ(fired, (std::vector<int>{hpfreq, hpfreq}));
}

TEST(Settings, ComboBoxFiresOnlyForTheUser) {
    tsettings s;
    int fired = 0;
    s.sethandler(chandler::mixerupdate, [&](int, int) { ++fired; });
    s.setitems(ComboBox1, {"a", "b"});
    // Set from code: the index moves to 1 but mixerupdate stays silent.
    s.set(ComboBox1, 1);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(s.itemindex(ComboBox1), 1);
    // Only a change with origin::user calls the mixerupdate handler.
    s.set(ComboBox1, 0, origin::user);
    EXPECT_EQ(fired, 1);
}

TEST(Settings, ObserversHearOfEveryKindOfChange) {
    tsettings s;
    std::vector<std::pair<int, change>> heard;
    // addobserver returns a token that removeobserver later needs.
    const int token = s.addobserver([&](int id, change c) { heard.emplace_back(id, c); });
    s.set(tpfreq, 3000);
    s.setcaption(Label55, "10");
    s.setenabled(CheckBox23, true);
    s.setrange(TrackBar3, 1, 100);
    s.setitems(ComboBox3, {"Line"});
    s.settext(Edittaste, "Kurzwelle");
    s.settitle("Filter settings");
    // Each setter reports its own change kind in call order; the dialog title has no control, so
    // it is reported under dialogtitle_id.
    EXPECT_EQ(heard, (std::vector<std::pair<int, change>>{{tpfreq, change::value},
                                                          {Label55, change::caption},
                                                          {CheckBox23, change::enabled},
                                                          {TrackBar3, change::range},
                                                          {ComboBox3, change::items},
                                                          {Edittaste, change::text},
                                                          {dialogtitle_id, change::title}}));
    s.removeobserver(token);
    // After removal this value change reaches no observer, so the count stays at 7.
    s.set(tpfreq, 2000);
    EXPECT_EQ(heard.size(), 7u);
}

TEST(Settings, ShrinkingARangeLimitsAndFires) {
    tsettings s;
    int fired = 0;
    s.sethandler(chandler::filtmodusupdate, [&](int, int) { ++fired; });
    s.setrange(TrackBar3, 1, 100);
    s.set(TrackBar3, 80);
    EXPECT_EQ(fired, 1);
    // Narrowing the range to 1..21 pulls the position from 80 down to 21, which counts as a value
    // change and fires the handler a second time.
    s.setrange(TrackBar3, 1, 21);
    EXPECT_EQ(s.pos(TrackBar3), 21);
    EXPECT_EQ(fired, 2);
}

TEST(Settings, ButtonsAndUpDownsPassTheirDirection) {
    tsettings s;
    std::vector<std::pair<int, int>> got;
    s.sethandler(chandler::updown1click,
                 [&](int sender, int dir) { got.emplace_back(sender, dir); });
    // Both up-downs reach the one updown1click handler; the second argument carries the direction
    // passed to click.
    s.click(UpDown1, +1);
    s.click(UpDown3, -1);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{UpDown1, 1}, {UpDown3, -1}}));
}

namespace {

// Records, in call order, the name of each display hook klangcore calls.
struct recordinghooks : tdisplayhooks {
    std::vector<std::string> calls;
    void drawstatusicons() override { calls.push_back("icons"); }
    void drawstatusvalues() override { calls.push_back("values"); }
    void oberflupdate() override { calls.push_back("oberfl"); }
};

}  // namespace

TEST(Filtmodusupdate, NothingWhileSettingsAreNotReady) {
    klangcore k;
    recordinghooks h;
    k.sethooks(&h);
    // Before setready(true) the value is stored but klangcore neither rebuilds nor draws.
    k.settings.set(hpein, 1);
    k.settings.set(Radiolevel, 2);
    EXPECT_EQ(k.rebuilds, 0);
    EXPECT_TRUE(h.calls.empty());
    EXPECT_TRUE(k.settings.checked(hpein));
}

TEST(Filtmodusupdate, EveryFilterControlRebuildsAndRedraws) {
    klangcore k;
    recordinghooks h;
    k.sethooks(&h);
    // From here on, settings changes reach klangcore's handlers.
    k.settings.setready(true);
    k.settings.set(hpfreq, 300);
    EXPECT_EQ(k.rebuilds, 1);
    // A filter change redraws the status icons, then the status values, without oberflupdate.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values"}));
    k.settings.set(bf2freq, 1500);  // band 2 moves take effect at once too
    k.settings.set(bf2breit, 5);
    // One rebuild per change: hpfreq, bf2freq and bf2breit give three.
    EXPECT_EQ(k.rebuilds, 3);
    h.calls.clear();
    k.settings.set(Radiolevel, 1);
    // Radiolevel additionally calls oberflupdate after the two status redraws.
    EXPECT_EQ(h.calls, (std::vector<std::string>{"icons", "values", "oberfl"}));
    k.settings.set(fftglatt, 2);  // not a filter control
    // Between them, Radiolevel and fftglatt add only one rebuild.
    EXPECT_EQ(k.rebuilds, 4);
}

TEST(Filtmodusupdate, HoldsTheChainLockWhileRebuilding) {
    klangcore k;
    // Checks from inside the redraw whether the chain lock is held: a failed try_lock means it is,
    // and a successful one is undone at once.
    struct probe : tdisplayhooks {
        klangcore* k;
        bool locked = false;
        void drawstatusicons() override {
            locked = !k->chain.lock.try_lock();
            if (!locked) k->chain.lock.unlock();
        }
    } p;
    p.k = &k;
    k.sethooks(&p);
    k.settings.setready(true);
    // Called directly with sender -1, without any settings change.
    k.filtmodusupdate(-1);
    EXPECT_TRUE(p.locked);
    // Once filtmodusupdate returns, the lock is free again.
    EXPECT_TRUE(k.chain.lock.try_lock());
    k.chain.lock.unlock();
}
