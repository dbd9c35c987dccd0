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
#include <string>
#include <thread>
#include <vector>

#include "audio/klangcore.h"
#include "backends/alsadevice.h"
#include "backends/alsamixer.h"

using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-e2e [--list] [--seconds N] [--capture N] [--playback N]\n"
    "                     [--set NAME=VALUE]... [--mixer POSITION MUTE] [--click-at S]\n"
    "                     [--dspoff]\n"
    "                     [--repeat-at S]... [--drop-at S]... [--stall-at S MS]...\n"
    "                     [--reset-at S]... [--status]\n"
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
    "  --status            print the counters and the fault every second\n";

// The ALSA device as the engine sees it, except that a test can make it report, for one
// notification, an empty or an overlong playback queue with nothing recorded behind.
class tforcing : public tsounddevice {
  public:
    explicit tforcing(tsounddevice& d) : d_(d) {}
    std::atomic<int> forcequeue{-1};  // reported once instead of the true count

    int capturedevicecount() override { return d_.capturedevicecount(); }
    std::string capturedevicename(int n) override { return d_.capturedevicename(n); }
    int playbackdevicecount() override { return d_.playbackdevicecount(); }
    std::string playbackdevicename(int n) override { return d_.playbackdevicename(n); }
    void opencapture(int device, notifyfn fn, void* ctx) override {
        d_.opencapture(device, fn, ctx);
    }
    void openplayback(int device) override { d_.openplayback(device); }
    void queuecapture(int16_t* block) override { d_.queuecapture(block); }
    void startcapture() override { d_.startcapture(); }
    void queueplayback(const int16_t* block) override { d_.queueplayback(block); }
    int playbackqueued() override {
        const int f = forcequeue.exchange(-1);
        forced_ = f >= 0;
        return forced_ ? f : d_.playbackqueued();
    }
    int capturewaiting() override { return forced_ ? 0 : d_.capturewaiting(); }
    bool captureok() override { return d_.captureok(); }
    bool playbackok() override { return d_.playbackok(); }
    uint64_t gaps() override { return d_.gaps(); }
    void resetcapture() override { d_.resetcapture(); }
    void resetplayback() override { d_.resetplayback(); }
    void closecapture() override { d_.closecapture(); }
    void closeplayback() override { d_.closeplayback(); }

  private:
    tsounddevice& d_;
    bool forced_ = false;  // notification thread
};

struct tevent {
    double at;  // seconds into the run
    enum { repeat, drop, stall, reset, click } what;
    int ms;
};

void printcounters(const klangcore& k, const talsadevice& dev) {
    std::printf(
        "blocks=%llu repeats=%llu drops=%llu gaps=%llu startdrops=%llu restarts=%llu "
        "underruns=%llu overruns=%llu lostblocks=%llu realtime=%d capturelost=%d fault=%d "
        "shortqueue=%llu\n",
        static_cast<unsigned long long>(k.engine.blocks.load()),
        static_cast<unsigned long long>(k.engine.repeats.load()),
        static_cast<unsigned long long>(k.engine.drops.load()),
        static_cast<unsigned long long>(k.engine.gaps()),
        static_cast<unsigned long long>(k.engine.startdrops.load()),
        static_cast<unsigned long long>(k.engine.restarts.load()),
        static_cast<unsigned long long>(dev.underruns.load()),
        static_cast<unsigned long long>(dev.overruns.load()),
        static_cast<unsigned long long>(dev.lostblocks.load()), dev.realtime ? 1 : 0,
        dev.capturelost ? 1 : 0, k.engine.fault(),
        static_cast<unsigned long long>(k.engine.shortqueue.load()));
    std::fflush(stdout);
}

void printview(const tsettings& s) {
    std::printf("view1 enabled=%d position=%d mute=%d mutecaption=%s muteenabled=%d\n",
                s.enabled(TrackBar13) ? 1 : 0, s.pos(TrackBar13), s.checked(CheckBox27) ? 1 : 0,
                s.caption(CheckBox27).c_str(), s.enabled(CheckBox27) ? 1 : 0);
    std::printf("view2 enabled=%d position=%d mute=%d muteenabled=%d\n",
                s.enabled(TrackBar12) ? 1 : 0, s.pos(TrackBar12), s.checked(CheckBox29) ? 1 : 0,
                s.enabled(CheckBox29) ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false, dspoff = false, status = false;
    double seconds = 10, clickat = -1;
    std::vector<tevent> events;
    int capture = 0, playback = 0, mixpos = -1, mixmute = -1;
    std::vector<std::pair<std::string, int>> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--list") {
            list = true;
        } else if (a == "--seconds" && more) {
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
            sets.emplace_back(s.substr(0, eq), std::atoi(s.c_str() + eq + 1));
        } else if (a == "--dspoff") {
            dspoff = true;
        } else if (a == "--click-at" && more) {
            clickat = std::atof(argv[++i]);
        } else if (a == "--repeat-at" && more) {
            events.push_back({std::atof(argv[++i]), tevent::repeat, 0});
        } else if (a == "--drop-at" && more) {
            events.push_back({std::atof(argv[++i]), tevent::drop, 0});
        } else if (a == "--reset-at" && more) {
            events.push_back({std::atof(argv[++i]), tevent::reset, 0});
        } else if (a == "--stall-at" && i + 2 < argc) {
            const double at = std::atof(argv[++i]);
            events.push_back({at, tevent::stall, std::atoi(argv[++i])});
        } else if (a == "--status") {
            status = true;
        } else if (a == "--mixer" && i + 2 < argc) {
            mixpos = std::atoi(argv[++i]);
            mixmute = std::atoi(argv[++i]);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }

    klangcore k;
    talsadevice dev;
    tforcing forcing(dev);
    talsamixer mixer(dev);
    k.engine.setdevice(&forcing);
    k.mixer.setdevice(&mixer);
    devicelists(k);
    if (list) {
        for (int id : {ComboBox1, ComboBox2}) {
            const auto& items = k.settings.items(id);
            for (size_t n = 0; n < items.size(); ++n)
                std::printf("%s %zu %s\n", id == ComboBox1 ? "capture" : "playback", n,
                            items[n].c_str());
        }
        return 0;
    }
    for (const auto& [name, value] : sets) {
        const int id = tsettings::find(name);
        if (id < 0) {
            std::fprintf(stderr, "klangsieb-e2e: no control named %s\n", name.c_str());
            return 2;
        }
        k.settings.set(id, value);
    }
    k.settings.set(ComboBox1, capture);
    k.settings.set(ComboBox2, playback);
    k.settings.setready(true);
    k.filtmodusupdate(-1);
    // The start-up step: engine and recording mixer, then the playback mixer.
    mixerupdate(k, ComboBox1);
    mixerupdate(k, ComboBox2);
    std::printf("capture=%s playback=%s\n", dev.openedcapture().c_str(),
                dev.openedplayback().c_str());

    if (dspoff) {
        k.chain.bypass = true;
        mixerupdate(k, sender_mainwindow);
        std::printf("dspoff bypassplays=%d outputgain=%g\n", k.engine.bypassplays.load() ? 1 : 0,
                    k.engine.outputgain.load());
    }

    if (mixpos >= 0) {
        printview(k.settings);
        k.settings.set(TrackBar13, mixpos, origin::user);
        k.settings.set(CheckBox27, mixmute, origin::user);
        mixerupdate(k, ComboBox2);  // read back from the mixer
        printview(k.settings);
        k.engine.wavestop();
        return 0;
    }

    // A failed device is retried as in the panel program; the retrier ends before the engine.
    tretrier retrier(k.engine);
    if (clickat >= 0 && clickat < seconds) events.push_back({clickat, tevent::click, 0});
    std::sort(events.begin(), events.end(),
              [](const tevent& a, const tevent& b) { return a.at < b.at; });
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    const auto at = [t0](double s) {
        return t0 + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
    };
    auto nextstatus = 1.0;
    auto wait = [&](double until) {
        while (status && nextstatus < until) {
            std::this_thread::sleep_until(at(nextstatus));
            std::printf("t=%.0f ", nextstatus);
            printcounters(k, dev);
            nextstatus += 1.0;
        }
        std::this_thread::sleep_until(at(until));
    };
    for (const auto& e : events) {
        if (e.at >= seconds) break;
        wait(e.at);
        switch (e.what) {
            case tevent::repeat:
                forcing.forcequeue = 0;
                break;
            case tevent::drop:
                forcing.forcequeue = dropfrom;
                break;
            case tevent::reset:
                mixerupdate(k, Button1);  // as the dialog's "Reset" button
                break;
            case tevent::stall: {
                std::lock_guard<std::mutex> g(k.chain.lock);
                std::this_thread::sleep_for(std::chrono::milliseconds(e.ms));
                break;
            }
            case tevent::click:
                k.engine.clickpending = true;  // as a push button of the main window does
                break;
        }
    }
    wait(seconds);
    k.engine.wavestop();
    printcounters(k, dev);
    return 0;
}
