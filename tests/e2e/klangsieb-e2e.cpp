// Runs the real engine through ALSA the way the program's start-up step does, for the
// end-to-end tests: the device lists, a run of the audio for some seconds (also with DSPoff
// pressed), or a change of mixer view 1 (the speaker volume and mute) through the dialog's
// controls. During a run it can force a repeat or a drop, stall the block work, press "Reset",
// and it retries failed devices as the panel program does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "backends/alsa_device.h"
#include "backends/alsa_mixer.h"
#include "controller/program_core.h"
#include "support/core_inside.h"

using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-e2e [--list] [--seconds N] [--capture N] [--playback N]\n"
    "                     [--set NAME=VALUE]... [--mixer POSITION MUTE] [--click-at S]\n"
    "                     [--dspoff]\n"
    "                     [--repeat-at S]... [--drop-at S]... [--stall-at S MS]...\n"
    "                     [--reset-at S]... [--status] [--low-delay]\n"
    "  --list              print the capture and playback device lists\n"
    "  --seconds N         run the audio for N seconds (default 10), then print counters\n"
    "  --capture N         choose entry N of the capture list (ComboBox1)\n"
    "  --playback N        choose entry N of the playback list (ComboBox2)\n"
    "  --set NAME=VALUE    set a control of the options dialog by name\n"
    "  --mixer POS MUTE    print mixer view 1, move its volume and mute, print it again\n"
    "  --click-at S        ask for a key click S seconds into the run\n"
    "  --dspoff            press DSPoff after the start, as the panel's button does\n"
    "  --repeat-at S       S seconds into the run, make the engine see its playback queue\n"
    "                      empty once, so that it repeats a block\n"
    "  --drop-at S         the same with a queue too long, so that it drops a block\n"
    "  --stall-at S MS     hold the block work (the chain lock) for MS milliseconds\n"
    "  --reset-at S        press \"Reset\" (restart the engine)\n"
    "  --status            print the counters and the fault every second\n"
    "  --low-delay         run the audio in the low-delay mode (blocks of 128 samples)\n";

// The ALSA device as the engine sees it, except that a test can make it report, for one
// captured block, an empty or an overlong playback queue with nothing recorded behind.
class Forcing : public SoundDevice {
  public:
    explicit Forcing(SoundDevice& d) : d_(d) {}
    // Taken with exchange, so a forced value is reported for one call only and then reverts to −1.
    std::atomic<int> force_queue{-1};  // reported once instead of the true count

    int capture_device_count() override { return d_.capture_device_count(); }
    std::string capture_device_name(int n) override { return d_.capture_device_name(n); }
    int playback_device_count() override { return d_.playback_device_count(); }
    std::string playback_device_name(int n) override { return d_.playback_device_name(n); }
    void open_capture(int device, int block_length, CaptureReceiver& receiver) override {
        d_.open_capture(device, block_length, receiver);
    }
    void open_playback(int device, int block_length) override {
        d_.open_playback(device, block_length);
    }
    void start_capture() override { d_.start_capture(); }
    void play(std::span<const int16_t> block) override { d_.play(block); }
    int playback_queued() override {
        const int f = force_queue.exchange(-1);
        // Records whether this call answered with a forced count, for the capture_waiting call
        // that follows it.
        forced_ = f >= 0;
        return forced_ ? f : d_.playback_queued();
    }
    // While a forced count is in effect, nothing is reported as recorded behind the block. This
    // depends on playback_queued having been called first for the same block.
    int capture_waiting() override { return forced_ ? 0 : d_.capture_waiting(); }
    bool capture_ok() override { return d_.capture_ok(); }
    bool playback_ok() override { return d_.playback_ok(); }
    uint64_t gaps() override { return d_.gaps(); }
    void reset_capture() override { d_.reset_capture(); }
    void reset_playback() override { d_.reset_playback(); }
    void close_capture() override { d_.close_capture(); }
    void close_playback() override { d_.close_playback(); }

  private:
    SoundDevice& d_;
    // Written and read only on the capture thread, so it needs no atomic.
    bool forced_ = false;  // capture thread
};

struct Event {
    double at;  // seconds into the run
    enum { repeat, drop, stall, reset, click } what;
    // Used only by stall events, as the time to hold the chain lock.
    int ms;
};

void print_counters(const ProgramCore& k, const AlsaDevice& dev) {
    // Every counter is cast to unsigned long long so that it matches %llu, whatever type uint64_t
    // is.
    std::printf(
        "blocks=%llu repeats=%llu drops=%llu gaps=%llu startdrops=%llu restarts=%llu "
        "underruns=%llu overruns=%llu realtime=%d capturelost=%d fault=%d "
        "shortqueue=%llu\n",
        static_cast<unsigned long long>(k.engine().blocks.load()),
        static_cast<unsigned long long>(k.engine().repeats.load()),
        static_cast<unsigned long long>(k.engine().drops.load()),
        static_cast<unsigned long long>(k.engine().gaps()),
        static_cast<unsigned long long>(k.engine().start_drops.load()),
        static_cast<unsigned long long>(k.engine().restarts.load()),
        static_cast<unsigned long long>(dev.underruns.load()),
        static_cast<unsigned long long>(dev.overruns.load()), dev.realtime ? 1 : 0,
        dev.capture_lost ? 1 : 0, k.engine().fault(),
        static_cast<unsigned long long>(k.engine().short_queue.load()));
    // Flushed so that a process reading the pipe sees each line as soon as it is printed.
    std::fflush(stdout);
}

void print_view(const SettingsModel& s) {
    std::printf("view1 enabled=%d position=%d mute=%d mutecaption=%s muteenabled=%d\n",
                s.enabled(output_master_volume) ? 1 : 0, s.pos(output_master_volume),
                s.checked(output_master_mute) ? 1 : 0, s.caption(output_master_mute).c_str(),
                s.enabled(output_master_mute) ? 1 : 0);
    std::printf("view2 enabled=%d position=%d mute=%d muteenabled=%d\n",
                s.enabled(input_master_volume) ? 1 : 0, s.pos(input_master_volume),
                s.checked(input_master_mute) ? 1 : 0, s.enabled(input_master_mute) ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false, dsp_off = false, status = false, low_delay = false;
    double seconds = 10, click_at = -1;
    std::vector<Event> events;
    int capture = 0, playback = 0, mix_pos = -1, mix_mute = -1;
    std::vector<std::pair<std::string, int>> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but has none left falls through to the usage message and
        // exit code 2.
        const bool more = i + 1 < argc;
        if (a == "--list") {
            list = true;
        } else if (a == "--seconds" && more) {
            // atof and atoi give 0 for text that is not a number, so a bad value is taken as 0
            // rather than rejected.
            seconds = std::atof(argv[++i]);
        } else if (a == "--capture" && more) {
            capture = std::atoi(argv[++i]);
        } else if (a == "--playback" && more) {
            playback = std::atoi(argv[++i]);
        } else if (a == "--set" && more) {
            const std::string s = argv[++i];
            const auto eq = s.find('=');
            if (eq == std::string::npos) {
                std::fputs(usage, stderr);
                return 2;
            }
            // Splits at the first '='; the name may not contain '=', but the value after it is
            // parsed with atoi.
            sets.emplace_back(s.substr(0, eq), std::atoi(s.c_str() + eq + 1));
        } else if (a == "--dspoff") {
            dsp_off = true;
        } else if (a == "--click-at" && more) {
            click_at = std::atof(argv[++i]);
        } else if (a == "--repeat-at" && more) {
            events.push_back({std::atof(argv[++i]), Event::repeat, 0});
        } else if (a == "--drop-at" && more) {
            events.push_back({std::atof(argv[++i]), Event::drop, 0});
        } else if (a == "--reset-at" && more) {
            events.push_back({std::atof(argv[++i]), Event::reset, 0});
        } else if (a == "--stall-at" && i + 2 < argc) {
            const double at = std::atof(argv[++i]);
            events.push_back({at, Event::stall, std::atoi(argv[++i])});
        } else if (a == "--status") {
            status = true;
        } else if (a == "--low-delay") {
            low_delay = true;
        } else if (a == "--mixer" && i + 2 < argc) {
            mix_pos = std::atoi(argv[++i]);
            mix_mute = std::atoi(argv[++i]);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    ProgramCore k;
    AlsaDevice dev;
    Forcing forcing(dev);
    AlsaMixer mixer(dev);
    k.use_sound_device(&forcing);
    k.use_mixer_device(&mixer);
    // Fills the capture and playback lists in the settings, which --list prints and from which the
    // --capture and --playback indexes choose.
    k.list_devices();
    if (list) {
        for (int id : {input_device, output_device}) {
            const auto& items = k.settings().items(id);
            for (size_t n = 0; n < items.size(); ++n)
                std::printf("%s %zu %s\n", id == input_device ? "capture" : "playback", n,
                            items[n].c_str());
        }
        return 0;
    }
    for (const auto& [name, value] : sets) {
        const int id = SettingsModel::find(name);
        // An unknown control name ends the run with exit code 2, before any device is opened.
        if (id < 0) {
            std::fprintf(stderr, "klangsieb-e2e: no control named %s\n", name.c_str());
            return 2;
        }
        k.set_control(id, value);
    }
    // Low delay is set before the devices are opened, so the engine starts with its 128-sample
    // blocks.
    if (low_delay) k.set_extended(audio_low_delay, 1);
    k.set_control(input_device, capture);
    k.set_control(output_device, playback);
    k.hold_rebuilds(false);
    // Rebuilds are released and the filter settings applied once, after all the --set values and
    // before the audio opens.
    k.apply_filter_settings(-1);
    // The start-up step: engine and recording mixer, then the playback mixer.
    k.open_chosen_devices();
    std::printf("capture=%s playback=%s block=%d\n", dev.opened_capture().c_str(),
                dev.opened_playback().c_str(), k.engine().block_length());
    std::fflush(stdout);  // the soak reads this line while the program runs

    if (dsp_off) {
        k.set_bypass(true);
        // Reports whether the bypassed input still plays and at what gain, as decided when DSPoff
        // was pressed.
        std::printf("dspoff bypassplays=%d outputgain=%g\n", k.engine().bypass_plays.load() ? 1 : 0,
                    k.engine().output_gain.load());
    }

    if (mix_pos >= 0) {
        print_view(k.settings());
        // Both changes are made as the user would make them through the dialog; the mixer is then
        // read back and printed again.
        k.set_control(output_master_volume, mix_pos, Origin::user);
        k.set_control(output_master_mute, mix_mute, Origin::user);
        mixer_changed(k, output_device);  // read back from the mixer
        print_view(k.settings());
        // Mixer mode stops the audio and exits without the timed run or its events.
        k.stop_audio();
        return 0;
    }

    // A failed device is retried as in the panel program; the retrier ends before the engine.
    const auto retrier = k.start_device_retrier();
    // A click time outside 0 up to (but not including) seconds is ignored.
    if (click_at >= 0 && click_at < seconds) events.push_back({click_at, Event::click, 0});
    // Sorting lets the loop below wait for each event in turn and stop at the first one past the
    // end of the run.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const auto at = [t0](double s) {
        // Turns seconds into an absolute steady_clock time from the start of the run, so the waits
        // do not drift.
        return t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
    };
    auto next_status = 1.0;
    auto wait = [&](double until) {
        // Prints the counters at each whole second before until. For example, with an event at 2.5
        // s it prints t=1 and t=2 and then sleeps to 2.5 s.
        while (status && next_status < until) {
            std::this_thread::sleep_until(at(next_status));
            std::printf("t=%.0f ", next_status);
            print_counters(k, dev);
            next_status += 1.0;
        }
        std::this_thread::sleep_until(at(until));
    };
    for (const auto& e : events) {
        if (e.at >= seconds) break;
        wait(e.at);
        switch (e.what) {
            case Event::repeat:
                // A reported queue of 0 makes the engine repeat a block.
                forcing.force_queue = 0;
                break;
            case Event::drop:
                // An overlong queue, the length at which the engine drops for the current block
                // length.
                forcing.force_queue = drop_from_at(k.engine().block_length());
                break;
            case Event::reset:
                k.click_control(reset_audio);  // as the dialog's "Reset" button
                break;
            case Event::stall: {
                // Holds the chain lock on the main thread, so the block work waits. Status lines
                // are not printed while it is held.
                std::lock_guard<std::mutex> g(CoreInside::chain_lock(k));
                std::this_thread::sleep_for(std::chrono::milliseconds(e.ms));
                break;
            }
            case Event::click:
                k.play_key_click();  // as a push button of the main window does
                break;
        }
    }
    // Waits out the rest of the run, still printing status, then stops the audio and prints the
    // final counters.
    wait(seconds);
    k.stop_audio();
    print_counters(k, dev);
    return 0;
}
