// klangsieb-live: the live filter chain without a screen, for a small computer beside the
// receiver. The same engine, chain and device recovery as the panel program, driven from the
// command line; a status line instead of the LCD.
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/klangcore.h"
#include "backends/alsadevice.h"
#include "display/fft.h"
#include "settingargs.h"

using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-live [options]\n"
    "       klangsieb-live --list-devices\n"
    "       klangsieb-live --list [--config PATH] [--preset N|NAME] [--set KEY=VALUE]...\n"
    "Captures the receiver's audio, runs it through the filter chain and plays it, as the\n"
    "panel program does, without a screen. Runs until SIGINT (Ctrl-C) or SIGTERM; SIGHUP\n"
    "reads the configuration file again and applies the memory without a gap.\n"
    "\n"
    "options:\n"
    "  --in DEVICE       the ALSA capture device, e.g. hw:1,0 or plughw:CARD=Device\n"
    "                    (default: default)\n"
    "  --out DEVICE      the ALSA playback device (default: default)\n"
    "  --list-devices    list the capture and playback devices ALSA names\n"
    "  --list            list every key: legacy name, range, default, the value after\n"
    "                    --config/--preset/--set, what it does\n"
    "  --config PATH     take the memory, the volume and the key click from this\n"
    "                    configuration file (default: config.dat in this folder)\n"
    "  --preset N|NAME   the memory to take: 0 (the last exit, the default), 1..6, or\n"
    "                    a memory's name; applied before any --set or --shift\n"
    "  --set KEY=VALUE   set a control by its key in its own units (--list shows\n"
    "                    them all) or by the options dialog's name, NAME=POSITION;\n"
    "                    repeatable; e.g. hum=50hz, or TrackBardigaus=1 for a volume\n"
    "                    of 0 dB (it starts at -24 dB, or as the configuration says)\n"
    "  --shift HZ        the frequency shift in Hz (-4000..4000, steps of 0.1)\n"
    "  --quiet           no status line\n"
    "  --help            this text\n"
    "\n"
    "The status line (once a second on a terminal, else every ten seconds) shows the\n"
    "input and output level, their S/N and peak frequency, the hum frequency, and the\n"
    "blocks repeated and dropped, the gaps of the playback and the device faults since\n"
    "the start.\n";

// Exit status of a wrong option or setting, so that a service manager need not retry it.
constexpr int badoptions = 2;

struct options {
    tsettingargs settings;
    std::string in, out;
    bool listdevices = false;
    bool list = false;
    bool quiet = false;
};

options parseargs(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--list-devices") {
            o.listdevices = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--in" || a == "--out") {
            const std::string v = value(a.c_str());
            if (v.empty()) fail(a + " needs an ALSA device name");
            (a == "--in" ? o.in : o.out) = v;
        } else if (o.settings.take(argc, argv, i)) {
            // a setting, taken with its value
        } else if (a.size() > 1 && a[0] == '-') {
            fail("unknown option " + a + " (see --help)");
        } else {
            fail("takes no file names, only options: '" + a + "' (see --help)");
        }
    }
    return o;
}

void say(const std::string& line) {
    std::fprintf(stderr, "klangsieb-live: %s\n", line.c_str());
}

// The view state of "config.dat" belongs to the panel's windows; here the level meter must
// keep measuring, so the S/N view (mode 2) stays whatever the file says.
class tnoview : public tviewio {
  public:
    void viewset(tviewstate&, const tviewrecord&) override {}
};

// The memory and options onto the running core, as a memory button does: the settings model
// changes, the stages are rebuilt under the chain lock, the audio runs on. The devices stay
// the ones named on the command line.
void applyall(klangcore& k, const options& o, std::vector<std::string>& notes) {
    applysettings(k, o.settings, notes, tag_config);
    k.settings.set(ComboBox1, 0, origin::code);
    k.settings.set(ComboBox2, 0, origin::code);
    k.view.viewmode.store(2);
    k.engine.gainupdate();
}

std::string memoryname(const options& o) {
    if (!o.settings.useconfig) return "no memory";
    if (!o.settings.presetname.empty()) return "memory '" + o.settings.presetname + "'";
    return "memory " + std::to_string(o.settings.preset);
}

void listdevices(talsadevice& dev) {
    dev.listdevices();
    for (const bool capture : {true, false}) {
        std::printf("%s devices:\n", capture ? "capture" : "playback");
        const int n = capture ? dev.capturedevicecount() : dev.playbackdevicecount();
        for (int i = 0; i < n; ++i) {
            const std::string pcm = capture ? dev.capturepcmname(i) : dev.playbackpcmname(i);
            const std::string shown =
                capture ? dev.capturedevicename(i) : dev.playbackdevicename(i);
            std::printf("  %-28s %s\n", pcm.c_str(), shown.c_str());
        }
    }
}

// The status line, from the level meter, the S/N analysis of the panel's S/N view and the
// engine's counters.
class tstatus {
  public:
    explicit tstatus(klangcore& k) : k_(k), an_(std::make_unique<tspectrumanalyser>()) {}

    // One display tick, five a second as on the panel: the S/N values are smoothed over ticks.
    void tick() {
        an_->takesnapshot(k_.chain.blockbuffer);
        an_->analyse(2, k_.settings.itemindex(fftglatt));
    }

    std::string line(uint64_t faults) const {
        k_.chain.levels.raisefloor();
        const int mode = k_.settings.itemindex(Radiolevel);
        const auto level = [mode](double v) {
            char b[32];
            // "Dynamik" measures the envelope over its floor, a ratio, not a level.
            if (mode == leveldynamics)
                std::snprintf(b, sizeof b, "dyn %+5.1f dB", 20.0 * std::log10(v));
            else
                std::snprintf(b, sizeof b, "%6.1f dBFS", tlevelmeter::leveldbfs(v));
            return std::string(b);
        };
        const tengine& e = k_.engine;
        char hum[32] = "off";
        if (k_.settings.itemindex(RadioGroup1) > 0)
            std::snprintf(hum, sizeof hum, "%.1f Hz", k_.chain.hum.humfrequency.load());
        char b[320];
        std::snprintf(b, sizeof b,
                      "in %s S/N %5.1f dB peak %4.0f Hz | out %s S/N %5.1f dB peak %4.0f Hz | "
                      "hum %s | repeats %llu drops %llu gaps %llu faults %llu",
                      level(k_.chain.levels.inputlevel.load()).c_str(),
                      tspectrumanalyser::snrdb(an_->inputsnr), an_->inputpeakfrequency,
                      level(k_.chain.levels.processedlevel.load()).c_str(),
                      tspectrumanalyser::snrdb(an_->processedsnr), an_->processedpeakfrequency, hum,
                      static_cast<unsigned long long>(e.repeats.load()),
                      static_cast<unsigned long long>(e.drops.load()),
                      static_cast<unsigned long long>(e.gaps()),
                      static_cast<unsigned long long>(faults));
        return b;
    }

  private:
    klangcore& k_;
    std::unique_ptr<tspectrumanalyser> an_;  // 40 kB of spectra and work arrays
};

// Writes the status: on a terminal one line, redrawn in place; elsewhere (a log, the
// journal) a line of its own each time. Other lines first end the one drawn.
class tconsole {
  public:
    tconsole() : tty_(isatty(STDERR_FILENO) != 0) {}
    bool tty() const { return tty_; }

    void status(const std::string& s) {
        if (tty_) {
            std::fprintf(stderr, "\r%s\033[K", s.c_str());
            drawn_ = true;
        } else {
            say(s);
        }
        std::fflush(stderr);
    }
    void line(const std::string& s) {
        end();
        say(s);
    }
    void end() {
        if (drawn_) std::fputc('\n', stderr), drawn_ = false;
    }

  private:
    bool tty_;
    bool drawn_ = false;
};

int run(int argc, char** argv, int sigfd) {
    options o;
    try {
        o = parseargs(argc, argv);
    } catch (const failure& f) {
        say(f.what);
        return badoptions;
    }

    if (o.list) {
        std::vector<std::string> notes;
        try {
            listkeys(o.settings, notes,
                     "The options dialog's other controls keep their legacy names for --set; of "
                     "them only TrackBardigaus, the volume in steps of 6 dB (1 is 0 dB, 5 is "
                     "-24 dB), acts here.",
                     tag_config);
        } catch (const failure& f) {
            say(f.what);
            return badoptions;
        }
        for (const std::string& n : notes) say(n);
        return 0;
    }

    talsadevice dev;
    dev.setdefaultnames(o.in, o.out);
    if (o.listdevices) {
        listdevices(dev);
        return 0;
    }

    auto core = std::make_unique<klangcore>();
    klangcore& k = *core;
    tnoview noview;
    k.presets.setviewio(&noview);
    k.engine.setdevice(&dev);
    devicelists(k);
    std::vector<std::string> notes;
    try {
        applyall(k, o, notes);
    } catch (const failure& f) {
        say(f.what);
        return badoptions;
    }

    tconsole console;
    for (const std::string& n : notes) console.line(n);
    // The panel's start-up step without a mixer: this program leaves the card's mixer alone.
    mixerupdate(k, ComboBox1);
    mixerupdate(k, ComboBox2);
    if (!o.quiet)
        console.line("capture \"" + dev.capturepcmname(0) + "\", playback \"" +
                     dev.playbackpcmname(0) + "\", " + memoryname(o) + "; volume " +
                     std::to_string(static_cast<int>(
                         std::lround(20.0 * std::log10(k.engine.outputgain.load())))) +
                     " dB");
    // A device that fails or is missing is reopened about once a second, off this thread.
    tretrier retrier(k.engine);

    tstatus status(k);
    using clock = std::chrono::steady_clock;
    const auto tickperiod = std::chrono::milliseconds(200);
    const auto statusperiod = std::chrono::seconds(console.tty() ? 1 : 10);
    auto nexttick = clock::now() + tickperiod;
    auto nextstatus = clock::now() + statusperiod;
    uint64_t faults = 0;
    int faultshown = 0;
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(nexttick - clock::now());
        pollfd p{sigfd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
        if (r < 0 && errno != EINTR) {
            console.line(std::string("cannot wait for signals: ") + std::strerror(errno));
            k.engine.wavestop();
            return 1;
        }
        if (r > 0) {
            signalfd_siginfo si{};
            if (read(sigfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
            if (si.ssi_signo != SIGHUP) break;
            if (!o.settings.useconfig) {
                console.line("SIGHUP: no configuration file to read again (see --config)");
                continue;
            }
            // A file that cannot be read or a memory that is gone leaves everything as it was:
            // the settings are tried on a core of their own first.
            std::vector<std::string> hupnotes;
            try {
                tnoview trialview;
                auto trial = std::make_unique<klangcore>();
                trial->presets.setviewio(&trialview);
                applysettings(*trial, o.settings, hupnotes, tag_config);
            } catch (const failure& f) {
                console.line("SIGHUP: " + f.what + "; the settings stay as they were");
                continue;
            }
            hupnotes.clear();
            applyall(k, o, hupnotes);
            if (!o.quiet)
                console.line("SIGHUP: " + memoryname(o) + " of " + o.settings.config + " applied");
            continue;
        }
        const auto now = clock::now();
        if (now < nexttick) continue;
        nexttick += tickperiod;
        if (nexttick < now) nexttick = now + tickperiod;  // the machine stood still

        // A device fault is said once when it starts and once when the sound is back.
        const int f = k.engine.fault();
        if (f != 0 && faultshown == 0) {
            ++faults;
            std::string m;
            for (const std::string& l : k.engine.faultmessage()) m += (m.empty() ? "" : "; ") + l;
            console.line(m);
        } else if (f == 0 && faultshown != 0) {
            console.line("sound again");
        }
        faultshown = f;

        if (o.quiet) continue;
        status.tick();
        if (now >= nextstatus) {
            nextstatus += statusperiod;
            if (nextstatus < now) nextstatus = now + statusperiod;
            console.status(status.line(faults));
        }
    }

    // The sound ends where a block ends, not wherever the device is closed: the blocks after
    // this one are silent, and those queued before it (two to four, and the one the device
    // holds back) play out first. Then the block inside the chain is finished and the
    // devices close.
    if (k.engine.fault() == 0 && k.engine.running()) {
        k.engine.mute.store(true);
        k.engine.gainupdate();
        std::this_thread::sleep_for((blocklatency + 4) * std::chrono::milliseconds(1000) *
                                    blocksize / samplerate);
    }
    k.engine.wavestop();
    if (!o.quiet) console.line("stopped; " + status.line(faults));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The signals are taken in turn by the main loop, never by a handler: blocked here, before
    // any thread starts, so that every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A log reader that goes away must not end the audio.
    std::signal(SIGPIPE, SIG_IGN);
    const int sigfd = signalfd(-1, &set, SFD_CLOEXEC);
    if (sigfd < 0) {
        say(std::string("cannot take signals: ") + std::strerror(errno));
        return 1;
    }
    try {
        return run(argc, argv, sigfd);
    } catch (const failure& f) {
        say(f.what);
    } catch (const std::exception& e) {
        say(e.what());
    }
    return 1;
}
