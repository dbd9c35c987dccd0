/*
 * Tests that drive a klangcore against a simulated sound device and mixer: settings changes made
 * as a user would, through k.settings and mixerupdate, are checked against what the controls show
 * and what was written to the mixer (mx.writes, mx.value). The Mixer fixture builds a playback
 * mixer and a separate recording mixer, points k at both simulations and marks the settings ready;
 * each test then calls startup before acting. The checks cover four views: speakers, recording
 * destination, chosen playback source and chosen recording source. They also cover volume mapping,
 * DSP-off gain and saved states, which side reopens the device, missing mixers, list limits and
 * readiness gating.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio/klangcore.h"
#include "audio/simdevice.h"
#include "audio/simmixer.h"

using namespace ks;

namespace {

// A sound card with a playback mixer and a separate recording mixer, as a desktop card
// offers them: speakers with two extra switches and four source lines (one without
// controls); a recording destination with a five-item source selector.
class Mixer : public ::testing::Test {
  protected:
    // Both mixers are registered as the ones the open playback and capture devices lead to; tests
    // that reassign playbackmixer later rely on these two handles.
    void SetUp() override {
        play = mx.addmixer();
        rec = mx.addmixer();
        mx.playbackmixer = play;
        mx.capturemixer = rec;

        speakers = mx.adddestination(play, dst_speakers, "Speakers");
        spkvol = mx.addcontrol(speakers, ctl_volume, "Volume", 32767);
        spkmute = mx.addcontrol(speakers, ctl_mute, "Mute", 0);
        loud = mx.addcontrol(speakers, ctl_boolean, "Loudness", 1);
        wide = mx.addcontrol(speakers, ctl_boolean, "Stereo Wide", 0);
        // A third switch is added so that only the first two switches are seen to reach CheckBox23
        // and CheckBox24.
        mx.addcontrol(speakers, ctl_boolean, "Third switch", 1);
        wave = mx.addsource(play, speakers, "Wave");
        wavevol = mx.addcontrol(wave, ctl_volume, "Volume", 65535);
        wavemute = mx.addcontrol(wave, ctl_mute, "Mute", 0);
        cd = mx.addsource(play, speakers, "CD");
        mx.addcontrol(cd, ctl_volume, "Volume", 0);
        // A source with no controls, which the playback source list must leave out.
        mx.addsource(play, speakers, "Empty");
        const uint32_t line = mx.addsource(play, speakers, "Line");
        // The line's only control is a mute set to 1, which the Line test expects to see checked
        // with its volume disabled.
        mx.addcontrol(line, ctl_mute, "Mute", 1);

        recording = mx.adddestination(rec, dst_wavein, "Recording");
        recvol = mx.addcontrol(recording, ctl_volume, "Volume", 65535);
        recmute = mx.addcontrol(recording, ctl_mute, "Mute", 0);
        std::vector<std::pair<uint32_t, std::string>> items;
        for (const char* n : {"Mic", "Line In", "CD Audio", "Phone", "Aux"}) {
            const uint32_t s = mx.addsource(rec, recording, n);
            // Each recording source starts at 6553, one volume step, which shows as position 9 on
            // trackbareingang.
            mx.addcontrol(s, ctl_volume, "Volume", 6553);
            items.emplace_back(s, n);
        }
        mic = items[0].first;
        micmute = mx.addcontrol(mic, ctl_mute, "Mute", 0);
        micagc = mx.addcontrol(mic, ctl_boolean, "AGC", 1);
        // Items pair each source's line id with its name, so choosing an item can show that line's
        // controls.
        selector = mx.addlist(recording, "Recording Source", items);

        // Without setready(true) no update reaches the device or mixer, as the readiness test
        // shows by clearing it.
        k.engine.setdevice(&dev);
        k.mixer.setdevice(&mx);
        k.settings.setready(true);
    }

    // The start-up step: engine and recording side, then the playback side.
    void startup() {
        // ComboBox1 is the recording side, which opens the engine, and ComboBox2 the playback
        // side.
        mixerupdate(k, ComboBox1);
        mixerupdate(k, ComboBox2);
    }

    klangcore k;
    tsimdevice dev;
    tsimmixer mx;
    // Left at -1 until SetUp adds the mixers.
    int play = -1, rec = -1;
    uint32_t speakers = 0, spkvol = 0, spkmute = 0, loud = 0, wide = 0, wave = 0, wavevol = 0,
             wavemute = 0, cd = 0, recording = 0, recvol = 0, recmute = 0, mic = 0, micmute = 0,
             micagc = 0, selector = 0;
};

}  // namespace

TEST_F(Mixer, StartupShowsAllFourViewsAndWritesOnlyTheSourceSelection) {
    startup();
    tsettings& s = k.settings;
    // View 1: the speakers, with the mixer's own control names as captions.
    EXPECT_TRUE(s.enabled(TrackBar13));
    EXPECT_EQ(s.pos(TrackBar13), 5);
    EXPECT_EQ(s.caption(CheckBox27), "Mute");
    EXPECT_EQ(s.caption(CheckBox23), "Loudness");
    EXPECT_EQ(s.caption(CheckBox24), "Stereo Wide");
    EXPECT_TRUE(s.checked(CheckBox23));
    EXPECT_FALSE(s.checked(CheckBox24));
    // View 2: the recording destination.
    EXPECT_EQ(s.pos(TrackBar12), 0);
    EXPECT_TRUE(s.enabled(CheckBox29));
    EXPECT_FALSE(s.enabled(CheckBox25));
    // Source lists: lines without controls are left out; the selector's items listed.
    EXPECT_EQ(s.items(ComboBox3), (std::vector<std::string>{"Wave", "CD", "Line"}));
    EXPECT_EQ(s.items(ComboBoxmixereingang),
              (std::vector<std::string>{"Mic", "Line In", "CD Audio", "Phone", "Aux"}));
    EXPECT_EQ(s.itemindex(ComboBox3), 0);
    EXPECT_EQ(s.itemindex(ComboBoxmixereingang), 0);
    // Views 3 and 4: the first entries, Wave and Mic.
    EXPECT_EQ(s.pos(TrackBarwaveaus), 0);
    EXPECT_EQ(s.pos(trackbareingang), 9);
    EXPECT_EQ(s.caption(CheckBox17), "AGC");
    EXPECT_TRUE(s.checked(CheckBox17));
    // Showing raised change events on every control it set; none wrote to the mixer.
    ASSERT_EQ(mx.writes.size(), 1u);
    EXPECT_EQ(mx.writes[0].first, selector);
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{1, 0, 0, 0, 0}));
}

struct volumecase {
    uint32_t mixervalue;
    int position;
};

class MixerVolume : public Mixer, public ::testing::WithParamInterface<volumecase> {};

// The mixer value is set before startup so that the first display reads it.
TEST_P(MixerVolume, ShowsTheMixerVolumeAsTrackBarPosition) {
    mx.setvalue(spkvol, GetParam().mixervalue);
    startup();
    EXPECT_EQ(k.settings.pos(TrackBar13), GetParam().position);
}

// The expectations fit a step of 6553 with position equal to 10 less the value over 6553 rounded.
// For example, 3276 is 0.4999 steps and shows 10 while 3277 shows 9, and 62253 is 9.4999 steps and
// shows 1 while 62254 shows 0.
INSTANTIATE_TEST_SUITE_P(Mixer, MixerVolume,
                         ::testing::Values(volumecase{65535, 0}, volumecase{32767, 5},
                                           volumecase{0, 10}, volumecase{19659, 7},
                                           volumecase{3276, 10}, volumecase{3277, 9},
                                           volumecase{62254, 0}, volumecase{62253, 1}));

TEST_F(Mixer, MovingAVolumeWritesEveryControlOfItsView) {
    startup();
    mx.writes.clear();
    // Writing goes the other way: position 3 gives (10 - 3) * 6553 = 45871, position 0 gives 65530
    // rather than 65535, and position 10 gives 0.
    k.settings.set(TrackBar13, 3, origin::user);
    // Volume, mute and both switches of view 1, nothing else.
    ASSERT_EQ(mx.writes.size(), 4u);
    EXPECT_EQ(mx.value(spkvol), 45871u);
    EXPECT_EQ(mx.value(spkmute), 0u);
    EXPECT_EQ(mx.value(loud), 1u);
    EXPECT_EQ(mx.value(wide), 0u);
    // The third switch and every other line must be absent from the writes.
    for (const auto& w : mx.writes)
        EXPECT_TRUE(w.first == spkvol || w.first == spkmute || w.first == loud || w.first == wide);
    k.settings.set(TrackBar13, 0, origin::user);
    EXPECT_EQ(mx.value(spkvol), 65530u);
    k.settings.set(TrackBar13, 10, origin::user);
    EXPECT_EQ(mx.value(spkvol), 0u);
}

TEST_F(Mixer, EachViewWritesItsOwnLine) {
    startup();
    struct {
        int box;
        uint32_t control;
    } cases[] = {{CheckBox27, spkmute},
                 {CheckBox29, recmute},
                 {CheckBox28, wavemute},
                 {CheckBox30, micmute},
                 {CheckBox17, micagc}};
    for (const auto& c : cases) {
        const uint32_t before = mx.value(c.control);
        // Each box is toggled from the mixer's current value, so the check holds whatever SetUp
        // chose.
        k.settings.set(c.box, before != 0 ? 0 : 1, origin::user);  // a click applies at once
        EXPECT_EQ(mx.value(c.control), before != 0 ? 0u : 1u) << k.settings.name(c.box);
    }
}

TEST_F(Mixer, SendersWithoutAViewApplyNothing) {
    startup();
    mx.writes.clear();
    // These senders, a button click, the main-window sender and an unknown id of -1 belong to no
    // mixer view. The restart test shows that Button1 reopens the device instead.
    for (int id : {TrackBardigaus, TrackBar11}) k.settings.set(id, 2, origin::user);
    k.settings.click(Button1);
    mixerupdate(k, sender_mainwindow);
    mixerupdate(k, -1);
    EXPECT_TRUE(mx.writes.empty());
}

TEST_F(Mixer, ChoosingARecordingSourceSetsTheSelectorAndShowsThatLine) {
    startup();
    mx.writes.clear();
    // Item 2 is "CD Audio"; the selector write sets only that item's value to 1.
    k.settings.set(ComboBoxmixereingang, 2, origin::user);
    ASSERT_EQ(mx.writes.size(), 1u);
    EXPECT_EQ(mx.writes[0].first, selector);
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{0, 0, 1, 0, 0}));
    // "CD Audio" has a volume only: the boxes go back to disabled, default captions.
    EXPECT_TRUE(k.settings.enabled(trackbareingang));
    EXPECT_EQ(k.settings.pos(trackbareingang), 9);
    // Boxes the chosen line lacks fall back to their default captions.
    for (auto [box, caption] : {std::pair{CheckBox30, "mute"}, std::pair{CheckBox17, "control1"},
                                std::pair{CheckBox20, "control2"}}) {
        EXPECT_FALSE(k.settings.enabled(box));
        EXPECT_EQ(k.settings.caption(box), caption);
    }
    // Moving its volume now writes that line only.
    mx.writes.clear();
    k.settings.set(trackbareingang, 0, origin::user);
    ASSERT_EQ(mx.writes.size(), 1u);
    // A single value is written because the line has a volume only; position 0 maps to 65530 as on
    // the speakers.
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{65530}));
}

TEST_F(Mixer, ChoosingAPlaybackSourceWithoutSelectorWritesNothing) {
    startup();
    mx.writes.clear();
    // Playback sources have no selector, so choosing one only changes which controls are shown.
    k.settings.set(ComboBox3, 2, origin::user);  // "Line": a mute only
    EXPECT_TRUE(mx.writes.empty());
    EXPECT_FALSE(k.settings.enabled(TrackBarwaveaus));
    EXPECT_TRUE(k.settings.enabled(CheckBox28));
    EXPECT_TRUE(k.settings.checked(CheckBox28));
}

TEST_F(Mixer, DspOffSwitchesToTheSavedStatesAndBack) {
    startup();
    // Mic mute off when saved; later on. DSP-off switches it off, leaving switches it on.
    k.settings.click(Button2);
    k.settings.set(CheckBox30, 1, origin::user);
    ASSERT_EQ(mx.value(micmute), 1u);
    k.chain.bypass = true;
    mixerupdate(k, sender_mainwindow);
    EXPECT_EQ(mx.value(micmute), 0u);
    EXPECT_EQ(k.engine.outputgain, 0.0);
    k.chain.bypass = false;
    mixerupdate(k, sender_mainwindow);
    EXPECT_EQ(mx.value(micmute), 1u);
    EXPECT_GT(k.engine.outputgain, 0.0);
}

TEST_F(Mixer, DspOffBeforeAnySaveChangesOnlyTheGain) {
    startup();
    mx.writes.clear();
    // The gain is computed first so the later check that it is positive does not depend on the
    // startup path.
    k.engine.gainupdate();
    k.chain.bypass = true;
    mixerupdate(k, sender_mainwindow);
    EXPECT_EQ(k.engine.outputgain, 0.0);
    // Saving while bypassed, then leaving, must not write states that were never kept.
    k.settings.click(Button2);
    k.chain.bypass = false;
    mixerupdate(k, sender_mainwindow);
    EXPECT_TRUE(mx.writes.empty());
    EXPECT_GT(k.engine.outputgain, 0.0);
}

TEST_F(Mixer, TheRecordingSideRestartsTheEngineThePlaybackSideDoesNot) {
    // Device name lists feed the combo boxes through devicelists; item index picks the device
    // number opened.
    dev.capturenames = {"Default", "USB Audio CODEC"};
    dev.playbacknames = {"Default", "HDA Intel", "USB Audio CODEC"};
    devicelists(k);
    EXPECT_EQ(k.settings.items(ComboBox2),
              (std::vector<std::string>{"Default", "HDA Intel", "USB Audio CODEC"}));
    startup();
    EXPECT_EQ(dev.opens, 1);
    EXPECT_TRUE(k.engine.running());
    // The chosen devices are the ones opened.
    k.settings.set(ComboBox2, 2, origin::user);
    EXPECT_EQ(dev.opens, 1);
    k.settings.set(ComboBox1, 1, origin::user);
    EXPECT_EQ(dev.opens, 2);
    EXPECT_EQ(dev.capturedevice, 1);
    EXPECT_EQ(dev.playbackdevice, 2);
    k.settings.click(Button1);
    EXPECT_EQ(dev.opens, 3);
    EXPECT_TRUE(k.engine.running());
}

TEST_F(Mixer, WithoutAMixerEveryViewStaysDisabled) {
    for (bool nodevice : {true, false}) {
        klangcore kk;
        tsimmixer none;  // a mixer that the open devices do not lead to
        kk.engine.setdevice(&dev);
        // Both a null mixer and a mixer no device leads to must leave every view disabled and both
        // lists empty.
        kk.mixer.setdevice(nodevice ? nullptr : &none);
        kk.settings.setready(true);
        mixerupdate(kk, ComboBox1);
        mixerupdate(kk, ComboBox2);
        for (int id : {TrackBar13, CheckBox27, CheckBox23, TrackBar12, CheckBox29, TrackBarwaveaus,
                       CheckBox28, trackbareingang, CheckBox30, CheckBox17, CheckBox20})
            EXPECT_FALSE(kk.settings.enabled(id)) << kk.settings.name(id);
        EXPECT_TRUE(kk.settings.items(ComboBox3).empty());
        EXPECT_TRUE(kk.settings.items(ComboBoxmixereingang).empty());
        kk.settings.click(Button2);
        kk.chain.bypass = true;
        mixerupdate(kk, sender_mainwindow);
        // Nothing can route the receiver: DSPoff plays the input at the present volume.
        EXPECT_EQ(kk.engine.outputgain, std::exp2(1.0 - kk.settings.pos(TrackBardigaus)));
        EXPECT_TRUE(none.writes.empty());
        // startup-like updates started the engine on dev, so it is stopped before the next round
        // reuses the same device.
        kk.engine.wavestop();
    }
}

TEST_F(Mixer, DspOffPlaysTheInputOnlyWhereNoSourceLineIsInUse) {
    // A mixer as PipeWire or PulseAudio offer it through ALSA: master volume and mute of the
    // two destinations, no source lines.
    tsimmixer master;
    const int m = master.addmixer();
    master.playbackmixer = master.capturemixer = m;
    const uint32_t out = master.adddestination(m, dst_speakers, "Master");
    master.addcontrol(out, ctl_volume, "Volume", 65535);
    master.addcontrol(out, ctl_mute, "Mute", 0);
    const uint32_t in = master.adddestination(m, dst_wavein, "Capture");
    master.addcontrol(in, ctl_volume, "Volume", 65535);

    struct bench {
        tsimmixer& mixer;
        bool plays;
    };
    // The master-only mixer has no source lines, so DSP-off plays the input at 0.25 (trackbar 3).
    // The fixture's mixer has source lines, so DSP-off gives 0.
    for (bench b : {bench{master, true}, bench{mx, false}}) {
        klangcore kk;
        kk.engine.setdevice(&dev);
        kk.mixer.setdevice(&b.mixer);
        kk.settings.setready(true);
        mixerupdate(kk, ComboBox1);
        mixerupdate(kk, ComboBox2);
        kk.settings.set(TrackBardigaus, 3, origin::user);
        kk.chain.bypass = true;
        mixerupdate(kk, sender_mainwindow);
        EXPECT_EQ(kk.engine.outputgain, b.plays ? 0.25 : 0.0) << b.plays;
        // Mute still silences; leaving DSPoff gives the same volume as before.
        kk.engine.mute = true;
        // A trackbar update recomputes the gain, which mute holds at 0 even in DSP-off.
        mixerupdate(kk, TrackBardigaus);
        EXPECT_EQ(kk.engine.outputgain, 0.0);
        kk.engine.mute = false;
        kk.chain.bypass = false;
        mixerupdate(kk, sender_mainwindow);
        EXPECT_EQ(kk.engine.outputgain, 0.25);
        kk.engine.wavestop();
    }
}

TEST_F(Mixer, AMixerWithoutSpeakersLeavesViewOneDisabled) {
    startup();
    ASSERT_TRUE(k.settings.enabled(TrackBar13));
    // The playback device now leads to the recording-only mixer.
    mx.playbackmixer = rec;
    k.settings.set(ComboBox2, 0, origin::user);
    mixerupdate(k, ComboBox2);
    EXPECT_FALSE(k.settings.enabled(TrackBar13));
    EXPECT_FALSE(k.settings.enabled(CheckBox27));
    mx.writes.clear();
    // A disabled view writes nothing even when its trackbar is moved.
    k.settings.set(TrackBar13, 1, origin::user);
    EXPECT_TRUE(mx.writes.empty());
}

TEST_F(Mixer, LongListsStopAtTwentyNames) {
    tsimmixer big;
    const int m = big.addmixer();
    big.playbackmixer = big.capturemixer = m;
    const uint32_t spk = big.adddestination(m, dst_speakers, "Speakers");
    // There are 25 switches and 25 sources with controls, more than the lists hold.
    for (int i = 0; i < 25; ++i) {
        big.addcontrol(spk, ctl_boolean, "Switch " + std::to_string(i), 1);
        const uint32_t s =
            big.addsource(m, spk, "Source line number " + std::to_string(i) + " with a long name");
        big.addcontrol(s, ctl_volume, "Volume", 100);
    }
    const uint32_t wavein = big.adddestination(m, dst_wavein, "Recording");
    std::vector<std::pair<uint32_t, std::string>> items;
    // Items without a line are selectable but show no controls.
    for (int i = 0; i < 25; ++i) items.emplace_back(noline, "Item " + std::to_string(i));
    big.addlist(wavein, "Source", items);
    k.mixer.setdevice(&big);
    startup();
    ASSERT_EQ(k.settings.items(ComboBox3).size(), 20u);
    // Names are cut to 32 characters: "Source line number 0 with a long" is exactly the first 32.
    EXPECT_EQ(k.settings.items(ComboBox3)[0], "Source line number 0 with a long");
    EXPECT_EQ(k.settings.items(ComboBoxmixereingang).size(), 20u);
    EXPECT_EQ(k.settings.caption(CheckBox23), "Switch 0");
    EXPECT_EQ(k.settings.caption(CheckBox24), "Switch 1");
    // The last entry is selectable; its selector write has one value per item.
    big.writes.clear();
    k.settings.set(ComboBoxmixereingang, 19, origin::user);
    ASSERT_EQ(big.writes.size(), 1u);
    // Although only 20 names are listed, the selector write still carries all 25 values, with the
    // chosen one at index 19.
    EXPECT_EQ(big.writes[0].second.size(), 25u);
    EXPECT_EQ(big.writes[0].second[19], 1u);
    // An item that stands for no line shows nothing.
    EXPECT_FALSE(k.settings.enabled(trackbareingang));
}

TEST_F(Mixer, NothingHappensUntilTheSettingsAreReady) {
    k.settings.setready(false);
    // The settings are not ready, so neither the device nor the mixer is opened and the engine
    // stays stopped.
    startup();
    EXPECT_EQ(dev.opens, 0);
    EXPECT_EQ(mx.opens, 0);
    EXPECT_FALSE(k.engine.running());
}
