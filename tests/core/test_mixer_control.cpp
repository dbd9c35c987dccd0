#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "controller/program_core.h"
#include "support/simulated_device.h"
#include "support/simulated_mixer.h"

using namespace ks;

namespace {

// A sound card with a playback mixer and a separate recording mixer, as a desktop card
// offers them: speakers with two extra switches and four source lines (one without
// controls); a recording destination with a five-item source selector.
class Mixer : public ::testing::Test {
  protected:
    void SetUp() override {
        play = mx.add_mixer();
        rec = mx.add_mixer();
        mx.playback_mixer = play;
        mx.capture_mixer = rec;

        speakers = mx.add_destination(play, dst_speakers, "Speakers");
        speaker_volume = mx.add_control(speakers, ctl_volume, "Volume", 32767);
        speaker_mute = mx.add_control(speakers, ctl_mute, "Mute", 0);
        loud = mx.add_control(speakers, ctl_boolean, "Loudness", 1);
        wide = mx.add_control(speakers, ctl_boolean, "Stereo Wide", 0);
        mx.add_control(speakers, ctl_boolean, "Third switch", 1);
        wave = mx.add_source(play, speakers, "Wave");
        wave_vol = mx.add_control(wave, ctl_volume, "Volume", 65535);
        wave_mute = mx.add_control(wave, ctl_mute, "Mute", 0);
        cd = mx.add_source(play, speakers, "CD");
        mx.add_control(cd, ctl_volume, "Volume", 0);
        mx.add_source(play, speakers, "Empty");
        const uint32_t line = mx.add_source(play, speakers, "Line");
        mx.add_control(line, ctl_mute, "Mute", 1);

        recording = mx.add_destination(rec, dst_wavein, "Recording");
        capture_volume_control = mx.add_control(recording, ctl_volume, "Volume", 65535);
        capture_mute_control = mx.add_control(recording, ctl_mute, "Mute", 0);
        std::vector<std::pair<uint32_t, std::string>> items;
        for (const char* n : {"Mic", "Line In", "CD Audio", "Phone", "Aux"}) {
            const uint32_t s = mx.add_source(rec, recording, n);
            mx.add_control(s, ctl_volume, "Volume", 6553);
            items.emplace_back(s, n);
        }
        mic = items[0].first;
        mic_mute = mx.add_control(mic, ctl_mute, "Mute", 0);
        mic_agc = mx.add_control(mic, ctl_boolean, "AGC", 1);
        selector = mx.add_list(recording, "Recording Source", items);

        k.use_sound_device(&dev);
        k.use_mixer_device(&mx);
        k.hold_rebuilds(false);
    }

    // The start-up step: engine and recording side, then the playback side.
    void startup() { k.open_chosen_devices(); }

    ProgramCore k;
    SimulatedDevice dev;
    SimulatedMixer mx;
    int play = -1, rec = -1;
    uint32_t speakers = 0, speaker_volume = 0, speaker_mute = 0, loud = 0, wide = 0, wave = 0,
             wave_vol = 0, wave_mute = 0, cd = 0, recording = 0, capture_volume_control = 0,
             capture_mute_control = 0, mic = 0, mic_mute = 0, mic_agc = 0, selector = 0;
};

}  // namespace

TEST_F(Mixer, StartupShowsAllFourViewsAndWritesOnlyTheSourceSelection) {
    startup();
    const SettingsModel& s = k.settings();
    // View 1: the speakers, with the mixer's own control names as captions.
    EXPECT_TRUE(s.enabled(output_master_volume));
    EXPECT_EQ(s.pos(output_master_volume), 5);
    EXPECT_EQ(s.caption(output_master_mute), "Mute");
    EXPECT_EQ(s.caption(output_master_switch_1), "Loudness");
    EXPECT_EQ(s.caption(output_master_switch_2), "Stereo Wide");
    EXPECT_TRUE(s.checked(output_master_switch_1));
    EXPECT_FALSE(s.checked(output_master_switch_2));
    // View 2: the recording destination.
    EXPECT_EQ(s.pos(input_master_volume), 0);
    EXPECT_TRUE(s.enabled(input_master_mute));
    EXPECT_FALSE(s.enabled(input_master_switch_1));
    // Source lists: lines without controls are left out; the selector's items listed.
    EXPECT_EQ(s.items(output_source), (std::vector<std::string>{"Wave", "CD", "Line"}));
    EXPECT_EQ(s.items(input_source),
              (std::vector<std::string>{"Mic", "Line In", "CD Audio", "Phone", "Aux"}));
    EXPECT_EQ(s.item_index(output_source), 0);
    EXPECT_EQ(s.item_index(input_source), 0);
    // Views 3 and 4: the first entries, Wave and Mic.
    EXPECT_EQ(s.pos(output_source_volume), 0);
    EXPECT_EQ(s.pos(input_source_volume), 9);
    EXPECT_EQ(s.caption(input_source_switch_1), "AGC");
    EXPECT_TRUE(s.checked(input_source_switch_1));
    // Showing raised change events on every control it set; none wrote to the mixer.
    ASSERT_EQ(mx.writes.size(), 1u);
    EXPECT_EQ(mx.writes[0].first, selector);
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{1, 0, 0, 0, 0}));
}

struct VolumeCase {
    uint32_t mixer_value;
    int position;
};

class MixerVolume : public Mixer, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(MixerVolume, ShowsTheMixerVolumeAsTrackBarPosition) {
    mx.set_value(speaker_volume, GetParam().mixer_value);
    startup();
    EXPECT_EQ(k.settings().pos(output_master_volume), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Mixer, MixerVolume,
                         ::testing::Values(VolumeCase{65535, 0}, VolumeCase{32767, 5},
                                           VolumeCase{0, 10}, VolumeCase{19659, 7},
                                           VolumeCase{3276, 10}, VolumeCase{3277, 9},
                                           VolumeCase{62254, 0}, VolumeCase{62253, 1}));

TEST_F(Mixer, MovingAVolumeWritesEveryControlOfItsView) {
    startup();
    mx.writes.clear();
    k.set_control(output_master_volume, 3, Origin::user);
    // Volume, mute and both switches of view 1, nothing else.
    ASSERT_EQ(mx.writes.size(), 4u);
    EXPECT_EQ(mx.value(speaker_volume), 45871u);
    EXPECT_EQ(mx.value(speaker_mute), 0u);
    EXPECT_EQ(mx.value(loud), 1u);
    EXPECT_EQ(mx.value(wide), 0u);
    for (const auto& w : mx.writes)
        EXPECT_TRUE(w.first == speaker_volume || w.first == speaker_mute || w.first == loud ||
                    w.first == wide);
    k.set_control(output_master_volume, 0, Origin::user);
    EXPECT_EQ(mx.value(speaker_volume), 65530u);
    k.set_control(output_master_volume, 10, Origin::user);
    EXPECT_EQ(mx.value(speaker_volume), 0u);
}

TEST_F(Mixer, EachViewWritesItsOwnLine) {
    startup();
    struct {
        int box;
        uint32_t control;
    } cases[] = {{output_master_mute, speaker_mute},
                 {input_master_mute, capture_mute_control},
                 {output_source_mute, wave_mute},
                 {input_source_mute, mic_mute},
                 {input_source_switch_1, mic_agc}};
    for (const auto& c : cases) {
        const uint32_t before = mx.value(c.control);
        k.set_control(c.box, before != 0 ? 0 : 1, Origin::user);  // a click applies at once
        EXPECT_EQ(mx.value(c.control), before != 0 ? 0u : 1u) << k.settings().name(c.box);
    }
}

TEST_F(Mixer, SendersWithoutAViewApplyNothing) {
    startup();
    mx.writes.clear();
    for (int id : {output_attenuation, click_volume}) k.set_control(id, 2, Origin::user);
    k.click_control(reset_audio);
    k.set_bypass(false);
    mixer_changed(k, -1);
    EXPECT_TRUE(mx.writes.empty());
}

TEST_F(Mixer, ChoosingARecordingSourceSetsTheSelectorAndShowsThatLine) {
    startup();
    mx.writes.clear();
    k.set_control(input_source, 2, Origin::user);
    ASSERT_EQ(mx.writes.size(), 1u);
    EXPECT_EQ(mx.writes[0].first, selector);
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{0, 0, 1, 0, 0}));
    // "CD Audio" has a volume only: the boxes go back to disabled, default captions.
    EXPECT_TRUE(k.settings().enabled(input_source_volume));
    EXPECT_EQ(k.settings().pos(input_source_volume), 9);
    for (auto [box, caption] :
         {std::pair{input_source_mute, "mute"}, std::pair{input_source_switch_1, "control1"},
          std::pair{input_source_switch_2, "control2"}}) {
        EXPECT_FALSE(k.settings().enabled(box));
        EXPECT_EQ(k.settings().caption(box), caption);
    }
    // Moving its volume now writes that line only.
    mx.writes.clear();
    k.set_control(input_source_volume, 0, Origin::user);
    ASSERT_EQ(mx.writes.size(), 1u);
    EXPECT_EQ(mx.writes[0].second, (std::vector<uint32_t>{65530}));
}

TEST_F(Mixer, ChoosingAPlaybackSourceWithoutSelectorWritesNothing) {
    startup();
    mx.writes.clear();
    k.set_control(output_source, 2, Origin::user);  // "Line": a mute only
    EXPECT_TRUE(mx.writes.empty());
    EXPECT_FALSE(k.settings().enabled(output_source_volume));
    EXPECT_TRUE(k.settings().enabled(output_source_mute));
    EXPECT_TRUE(k.settings().checked(output_source_mute));
}

TEST_F(Mixer, DspOffSwitchesToTheSavedStatesAndBack) {
    startup();
    // Mic mute off when saved; later on. DSP-off switches it off, leaving switches it on.
    k.click_control(keep_dsp_off_switches);
    k.set_control(input_source_mute, 1, Origin::user);
    ASSERT_EQ(mx.value(mic_mute), 1u);
    k.set_bypass(true);
    EXPECT_EQ(mx.value(mic_mute), 0u);
    EXPECT_EQ(k.engine().output_gain, 0.0);
    k.set_bypass(false);
    EXPECT_EQ(mx.value(mic_mute), 1u);
    EXPECT_GT(k.engine().output_gain, 0.0);
}

TEST_F(Mixer, DspOffBeforeAnySaveChangesOnlyTheGain) {
    startup();
    mx.writes.clear();
    k.update_gains();
    k.set_bypass(true);
    EXPECT_EQ(k.engine().output_gain, 0.0);
    // Saving while bypassed, then leaving, must not write states that were never kept.
    k.click_control(keep_dsp_off_switches);
    k.set_bypass(false);
    EXPECT_TRUE(mx.writes.empty());
    EXPECT_GT(k.engine().output_gain, 0.0);
}

TEST_F(Mixer, TheRecordingSideRestartsTheEngineThePlaybackSideDoesNot) {
    dev.capture_names = {"Default", "USB Audio CODEC"};
    dev.playback_names = {"Default", "HDA Intel", "USB Audio CODEC"};
    k.list_devices();
    EXPECT_EQ(k.settings().items(output_device),
              (std::vector<std::string>{"Default", "HDA Intel", "USB Audio CODEC"}));
    startup();
    EXPECT_EQ(dev.opens, 1);
    EXPECT_TRUE(k.engine().running());
    // The chosen devices are the ones opened.
    k.set_control(output_device, 2, Origin::user);
    EXPECT_EQ(dev.opens, 1);
    k.set_control(input_device, 1, Origin::user);
    EXPECT_EQ(dev.opens, 2);
    EXPECT_EQ(dev.capture_device, 1);
    EXPECT_EQ(dev.playback_device, 2);
    k.click_control(reset_audio);
    EXPECT_EQ(dev.opens, 3);
    EXPECT_TRUE(k.engine().running());
}

TEST_F(Mixer, WithoutAMixerEveryViewStaysDisabled) {
    for (bool no_device : {true, false}) {
        ProgramCore kk;
        SimulatedMixer none;  // a mixer that the open devices do not lead to
        kk.use_sound_device(&dev);
        kk.use_mixer_device(no_device ? nullptr : &none);
        kk.hold_rebuilds(false);
        kk.open_chosen_devices();
        for (int id :
             {output_master_volume, output_master_mute, output_master_switch_1, input_master_volume,
              input_master_mute, output_source_volume, output_source_mute, input_source_volume,
              input_source_mute, input_source_switch_1, input_source_switch_2})
            EXPECT_FALSE(kk.settings().enabled(id)) << kk.settings().name(id);
        EXPECT_TRUE(kk.settings().items(output_source).empty());
        EXPECT_TRUE(kk.settings().items(input_source).empty());
        kk.click_control(keep_dsp_off_switches);
        kk.set_bypass(true);
        // Nothing can route the receiver: DSPoff plays the input at the present volume.
        EXPECT_EQ(kk.engine().output_gain, std::exp2(1.0 - kk.settings().pos(output_attenuation)));
        EXPECT_TRUE(none.writes.empty());
        kk.stop_audio();
    }
}

TEST_F(Mixer, DspOffPlaysTheInputOnlyWhereNoSourceLineIsInUse) {
    // A mixer as PipeWire or PulseAudio offer it through ALSA: master volume and mute of the
    // two destinations, no source lines.
    SimulatedMixer master;
    const int m = master.add_mixer();
    master.playback_mixer = master.capture_mixer = m;
    const uint32_t out = master.add_destination(m, dst_speakers, "Master");
    master.add_control(out, ctl_volume, "Volume", 65535);
    master.add_control(out, ctl_mute, "Mute", 0);
    const uint32_t in = master.add_destination(m, dst_wavein, "Capture");
    master.add_control(in, ctl_volume, "Volume", 65535);

    struct Bench {
        SimulatedMixer& mixer;
        bool plays;
    };
    for (Bench b : {Bench{master, true}, Bench{mx, false}}) {
        ProgramCore kk;
        kk.use_sound_device(&dev);
        kk.use_mixer_device(&b.mixer);
        kk.hold_rebuilds(false);
        kk.open_chosen_devices();
        kk.set_control(output_attenuation, 3, Origin::user);
        kk.set_bypass(true);
        EXPECT_EQ(kk.engine().output_gain, b.plays ? 0.25 : 0.0) << b.plays;
        // Mute still silences; leaving DSPoff gives the same volume as before.
        kk.set_mute(true);
        EXPECT_EQ(kk.engine().output_gain, 0.0);
        kk.set_mute(false);
        kk.set_bypass(false);
        EXPECT_EQ(kk.engine().output_gain, 0.25);
        kk.stop_audio();
    }
}

TEST_F(Mixer, AMixerWithoutSpeakersLeavesViewOneDisabled) {
    startup();
    ASSERT_TRUE(k.settings().enabled(output_master_volume));
    // The playback device now leads to the recording-only mixer.
    mx.playback_mixer = rec;
    k.set_control(output_device, 0, Origin::user);
    mixer_changed(k, output_device);
    EXPECT_FALSE(k.settings().enabled(output_master_volume));
    EXPECT_FALSE(k.settings().enabled(output_master_mute));
    mx.writes.clear();
    k.set_control(output_master_volume, 1, Origin::user);
    EXPECT_TRUE(mx.writes.empty());
}

TEST_F(Mixer, LongListsStopAtTwentyNames) {
    SimulatedMixer big;
    const int m = big.add_mixer();
    big.playback_mixer = big.capture_mixer = m;
    const uint32_t spk = big.add_destination(m, dst_speakers, "Speakers");
    for (int i = 0; i < 25; ++i) {
        big.add_control(spk, ctl_boolean, "Switch " + std::to_string(i), 1);
        const uint32_t s =
            big.add_source(m, spk, "Source line number " + std::to_string(i) + " with a long name");
        big.add_control(s, ctl_volume, "Volume", 100);
    }
    const uint32_t wave_in = big.add_destination(m, dst_wavein, "Recording");
    std::vector<std::pair<uint32_t, std::string>> items;
    for (int i = 0; i < 25; ++i) items.emplace_back(no_line, "Item " + std::to_string(i));
    big.add_list(wave_in, "Source", items);
    k.use_mixer_device(&big);
    startup();
    ASSERT_EQ(k.settings().items(output_source).size(), 20u);
    EXPECT_EQ(k.settings().items(output_source)[0], "Source line number 0 with a long");
    EXPECT_EQ(k.settings().items(input_source).size(), 20u);
    EXPECT_EQ(k.settings().caption(output_master_switch_1), "Switch 0");
    EXPECT_EQ(k.settings().caption(output_master_switch_2), "Switch 1");
    // The last entry is selectable; its selector write has one value per item.
    big.writes.clear();
    k.set_control(input_source, 19, Origin::user);
    ASSERT_EQ(big.writes.size(), 1u);
    EXPECT_EQ(big.writes[0].second.size(), 25u);
    EXPECT_EQ(big.writes[0].second[19], 1u);
    // An item that stands for no line shows nothing.
    EXPECT_FALSE(k.settings().enabled(input_source_volume));
}

TEST_F(Mixer, NothingHappensUntilTheSettingsAreReady) {
    k.hold_rebuilds(true);
    startup();
    EXPECT_EQ(dev.opens, 0);
    EXPECT_EQ(mx.opens, 0);
    EXPECT_FALSE(k.engine().running());
}

// The mixer's lines have names of their own: reading them leaves the sound devices' names,
// which a failed device's message shows, as they were.
TEST_F(Mixer, AFailedDeviceIsNamedAfterTheMixerViewsAreFilled) {
    dev.capture_names = {"Receiver input"};
    dev.playback_names = {"Speakers output"};
    k.list_devices();
    startup();
    k.show_mixer_source(input_source);
    k.show_mixer_source(output_source);
    EXPECT_EQ(k.engine().fault_capture_name(), "Receiver input");
    EXPECT_EQ(k.engine().fault_playback_name(), "Speakers output");
    EXPECT_EQ(k.settings().items(input_device), std::vector<std::string>{"Receiver input"});
}
