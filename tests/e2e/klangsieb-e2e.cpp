// Runs the real engine through ALSA the way the program's start-up step does, for the
// end-to-end tests: the device lists, a run of the audio for some seconds (also with DSPoff
// pressed), or a change of mixer view 1 (the speaker volume and mute) through the dialog's
// controls.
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
    "  --list              print the capture and playback device lists\n"
    "  --seconds N         run the audio for N seconds (default 10), then print counters\n"
    "  --capture N         choose entry N of the capture list (ComboBox1)\n"
    "  --playback N        choose entry N of the playback list (ComboBox2)\n"
    "  --set NAME=VALUE    set a control of the options dialog by name\n"
    "  --mixer POS MUTE    print mixer view 1, move its volume and mute, print it again\n"
    "  --click-at S        ask for a key click S seconds into the run\n"
    "  --dspoff            press DSPoff after the start, as the panel's button does\n";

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
    bool list = false, dspoff = false;
    double seconds = 10, clickat = -1;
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
    talsamixer mixer(dev);
    k.engine.setdevice(&dev);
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

    if (clickat >= 0 && clickat < seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(clickat));
        k.engine.clickpending = true;  // as a push button of the main window does
        seconds -= clickat;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    k.engine.wavestop();
    std::printf(
        "blocks=%llu catchups=%llu drops=%llu underruns=%llu overruns=%llu "
        "lostblocks=%llu realtime=%d capturelost=%d\n",
        static_cast<unsigned long long>(k.engine.blocks.load()),
        static_cast<unsigned long long>(k.engine.catchups.load()),
        static_cast<unsigned long long>(k.engine.drops.load()),
        static_cast<unsigned long long>(dev.underruns.load()),
        static_cast<unsigned long long>(dev.overruns.load()),
        static_cast<unsigned long long>(dev.lostblocks.load()), dev.realtime ? 1 : 0,
        dev.capturelost ? 1 : 0);
    return 0;
}
