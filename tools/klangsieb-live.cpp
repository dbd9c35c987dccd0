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
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/finish_within.h"
#include "backends/alsa_device.h"
#include "controller/program_core.h"
#include "display/spectrum_analyser.h"
#include "setting_arguments.h"
#include "settings/control_table.h"
#include "settings/settings_folder.h"
#include "version.h"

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
    "                    configuration file (default: config.dat in this folder\n"
    "                    if there is one, else ~/.config/klangsieb/config.dat, the\n"
    "                    panel's; without any file the default settings), and the\n"
    "                    newer settings from klangsieb.conf beside it\n"
    "  --preset N|NAME   the memory to take: 0 (the last exit, the default), 1..6, or\n"
    "                    a memory's name; applied before any --set or --shift\n"
    "  --set KEY=VALUE   set a control by its key in its own units (--list shows\n"
    "                    them all) or by the options dialog's name, NAME=POSITION;\n"
    "                    repeatable; e.g. hum=50hz, or volume=-6 for a volume in dB\n"
    "                    (it starts at 0 dB, or as the configuration says)\n"
    "  --shift HZ        turn the frequency shifter on and shift by HZ (-4000..4000,\n"
    "                    steps of 0.1); --set shift=off keeps it off\n"
    "  --low-delay       move the audio in blocks of 128 samples instead of 1024:\n"
    "                    about 60 ms from input to output instead of 300, the same\n"
    "                    sound; short for --set audio.low_delay=on\n"
    "  --quiet           no status line\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "The status line (once a second on a terminal, else every ten seconds) shows the\n"
    "input and output level, their S/N and peak frequency, the hum frequency, and the\n"
    "blocks repeated and dropped, the gaps of the playback and the device faults since\n"
    "the start.\n"
    "\n"
    "exit status: 0 stopped by a signal, 1 a failure while working (signals cannot be\n"
    "taken), 2 a usage error (a wrong option, setting, memory or configuration file)\n";

// Exit status of a wrong option or setting, so that a service manager need not retry it.
constexpr int bad_options = 2;

struct Options {
    SettingArguments settings;
    std::string in, out;
    bool list_devices = false;
    bool list = false;
    bool quiet = false;
};

Options parse_args(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("klangsieb-live %s\n", program_version());
            std::exit(0);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--list-devices") {
            o.list_devices = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--in" || a == "--out") {
            const std::string v = value(a.c_str());
            if (v.empty()) fail(a + " needs an ALSA device name");
            (a == "--in" ? o.in : o.out) = v;
        } else if (a == "--low-delay") {
            o.settings.sets.emplace_back("audio.low_delay", "on");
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
class NoView : public ViewIo {
  public:
    void write_view(ViewState&, const ViewRecord&) override {}
};

// The memory and options onto the running core, as a memory button does: the settings model
// changes, the stages are rebuilt under the chain lock, the audio runs on. The devices stay
// the ones named on the command line.
void apply_all(ProgramCore& k, const Options& o, std::vector<std::string>& notes) {
    apply_settings(k, o.settings, notes, tag_config);
    k.set_control(input_device, 0, Origin::code);
    k.set_control(output_device, 0, Origin::code);
    k.set_view_mode(2);
    k.update_gains();
}

std::string memory_name(const Options& o) {
    if (!o.settings.use_config) return "no memory";
    if (!o.settings.preset_name.empty()) return "memory '" + o.settings.preset_name + "'";
    return "memory " + std::to_string(o.settings.preset);
}

void list_devices(AlsaDevice& dev) {
    dev.list_devices();
    for (const bool capture : {true, false}) {
        std::printf("%s devices:\n", capture ? "capture" : "playback");
        const int n = capture ? dev.capture_device_count() : dev.playback_device_count();
        for (int i = 0; i < n; ++i) {
            const std::string pcm = capture ? dev.capture_pcm_name(i) : dev.playback_pcm_name(i);
            const std::string shown =
                capture ? dev.capture_device_name(i) : dev.playback_device_name(i);
            std::printf("  %-28s %s\n", pcm.c_str(), shown.c_str());
        }
    }
}

// The status line, from the level meter, the S/N analysis of the panel's S/N view and the
// engine's counters.
class StatusLine {
  public:
    explicit StatusLine(ProgramCore& k) : k_(k), an_(std::make_unique<SpectrumAnalyser>()) {}

    // One display tick, five a second as on the panel: the S/N values are smoothed over ticks.
    void tick() {
        an_->take_published(k_.published_block());
        an_->analyse(2, k_.settings().item_index(spectrum_smoothing));
    }

    std::string line(uint64_t faults) const {
        k_.levels().raise_floor();
        const int mode = k_.settings().item_index(level_meter_mode);
        const auto level = [mode](double v) {
            char b[32];
            // "Dynamik" measures the envelope over its floor, a ratio, not a level.
            if (mode == level_dynamics)
                std::snprintf(b, sizeof b, "dyn %+5.1f dB", 20.0 * std::log10(v));
            else
                std::snprintf(b, sizeof b, "%6.1f dBFS", LevelMeter::level_dbfs(v));
            return std::string(b);
        };
        const StreamEngine& e = k_.engine();
        char hum[32] = "off";
        if (k_.settings().item_index(hum_mode) > 0)
            std::snprintf(hum, sizeof hum, "%.1f Hz", k_.hum_frequency());
        char b[320];
        std::snprintf(
            b, sizeof b,
            "in %s S/N %5.1f dB peak %4.0f Hz | out %s S/N %5.1f dB peak %4.0f Hz | "
            "hum %s | repeats %llu drops %llu gaps %llu faults %llu",
            level(k_.levels().input_level.load()).c_str(), SpectrumAnalyser::snr_db(an_->input_snr),
            an_->input_peak_frequency, level(k_.levels().processed_level.load()).c_str(),
            SpectrumAnalyser::snr_db(an_->processed_snr), an_->processed_peak_frequency, hum,
            static_cast<unsigned long long>(e.repeats.load()),
            static_cast<unsigned long long>(e.drops.load()),
            static_cast<unsigned long long>(e.gaps()), static_cast<unsigned long long>(faults));
        return b;
    }

  private:
    ProgramCore& k_;
    std::unique_ptr<SpectrumAnalyser> an_;  // 40 kB of spectra and work arrays
};

// Writes the status: on a terminal one line, redrawn in place; elsewhere (a log, the
// journal) a line of its own each time. Other lines first end the one drawn.
class Console {
  public:
    Console() : tty_(isatty(STDERR_FILENO) != 0) {}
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

// Stops the retries and the devices. A sound server that hangs can keep a device from closing
// for good; the program then ends without closing it rather than wait.
void stop_sound(ProgramCore& k, std::unique_ptr<DeviceRetrier>& retrier, Console& console,
                int exit_status) {
    if (finish_within(audio_stop_limit, [&] {
            retrier.reset();
            k.stop_audio();
        }))
        return;
    console.line("the sound server does not answer; ending without closing the sound devices");
    std::fflush(stderr);
    std::_Exit(exit_status);
}

int run(int argc, char** argv, int signal_fd) {
    Options o;
    try {
        o = parse_args(argc, argv);
    } catch (const Failure& f) {
        say(f.what);
        return bad_options;
    }
    // The panel's configuration, wherever the panel keeps it, unless --config names one; a
    // configuration in the folder of earlier versions is moved over as the panel would.
    bool defaults = false;
    if (!o.settings.named_config) {
        const SettingsEnvironment env = SettingsEnvironment::from_environment();
        if (!o.list) {
            const SettingsPlace place = choose_settings_folder(env, true);
            if (!place.moved.empty()) say(place.moved);
        }
        o.settings.config = default_config_file(env).string();
        std::error_code ec;
        if (!o.list && !o.settings.use_config) {
            o.settings.use_config = std::filesystem::exists(o.settings.config, ec);
            defaults = !o.settings.use_config;
        }
    }

    if (o.list) {
        std::vector<std::string> notes;
        try {
            list_keys(o.settings, notes,
                      "The options dialog's other controls keep their legacy names for --set; of "
                      "them only TrackBardigaus, the volume key's control, acts here.",
                      tag_config);
        } catch (const Failure& f) {
            say(f.what);
            return bad_options;
        }
        for (const std::string& n : notes) say(n);
        return 0;
    }

    AlsaDevice dev;
    dev.set_default_names(o.in, o.out);
    if (o.list_devices) {
        list_devices(dev);
        return 0;
    }

    auto core = std::make_unique<ProgramCore>();
    ProgramCore& k = *core;
    NoView no_view;
    k.set_view_io(&no_view);
    k.use_sound_device(&dev);
    k.list_devices();
    std::vector<std::string> notes;
    try {
        apply_all(k, o, notes);
    } catch (const Failure& f) {
        say(f.what);
        return bad_options;
    }

    Console console;
    if (defaults)
        console.line("no configuration at " + o.settings.config +
                     " yet: starting with the default settings");
    for (const std::string& n : notes) console.line(n);
    // The panel's start-up step without a mixer: this program leaves the card's mixer alone.
    k.open_chosen_devices();
    if (!o.quiet)
        console.line("capture \"" + dev.capture_pcm_name(0) + "\", playback \"" +
                     dev.playback_pcm_name(0) + "\", " + memory_name(o) + "; volume " +
                     std::to_string(static_cast<int>(
                         std::lround(output_gain_db(k.settings().pos(output_attenuation))))) +
                     " dB");
    // A device that fails or is missing is reopened about once a second, off this thread.
    auto retrier = k.start_device_retrier();

    StatusLine status(k);
    using clock = std::chrono::steady_clock;
    const auto tick_period = std::chrono::milliseconds(200);
    const auto status_period = std::chrono::seconds(console.tty() ? 1 : 10);
    auto next_tick = clock::now() + tick_period;
    auto next_status = clock::now() + status_period;
    uint64_t faults = 0;
    int fault_shown = 0;
    for (;;) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock::now());
        pollfd p{signal_fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
        if (r < 0 && errno != EINTR) {
            console.line(std::string("cannot wait for signals: ") + std::strerror(errno));
            stop_sound(k, retrier, console, 1);
            return 1;
        }
        if (r > 0) {
            signalfd_siginfo si{};
            if (read(signal_fd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
            if (si.ssi_signo != SIGHUP) break;
            // A configuration made since the start is read from now on.
            std::error_code ec;
            if (!o.settings.use_config && std::filesystem::exists(o.settings.config, ec))
                o.settings.use_config = true;
            if (!o.settings.use_config) {
                console.line("SIGHUP: no configuration at " + o.settings.config +
                             " to read (see --config)");
                continue;
            }
            // A file that cannot be read or a memory that is gone leaves everything as it was:
            // the settings are tried on a core of their own first.
            std::vector<std::string> reload_notes;
            try {
                NoView trial_view;
                auto trial = std::make_unique<ProgramCore>();
                trial->set_view_io(&trial_view);
                apply_settings(*trial, o.settings, reload_notes, tag_config);
            } catch (const Failure& f) {
                console.line("SIGHUP: " + f.what + "; the settings stay as they were");
                continue;
            }
            reload_notes.clear();
            apply_all(k, o, reload_notes);
            if (!o.quiet)
                console.line("SIGHUP: " + memory_name(o) + " of " + o.settings.config + " applied");
            continue;
        }
        const auto now = clock::now();
        if (now < next_tick) continue;
        next_tick += tick_period;
        if (next_tick < now) next_tick = now + tick_period;  // the machine stood still

        // A device fault is said once when it starts and once when the sound is back.
        const int f = k.engine().fault();
        if (f != 0 && fault_shown == 0) {
            ++faults;
            std::string m;
            for (const std::string& l : k.engine().fault_message())
                m += (m.empty() ? "" : "; ") + l;
            console.line(m);
        } else if (f == 0 && fault_shown != 0) {
            console.line("sound again");
        }
        fault_shown = f;

        if (o.quiet) continue;
        status.tick();
        if (now >= next_status) {
            next_status += status_period;
            if (next_status < now) next_status = now + status_period;
            console.status(status.line(faults));
        }
    }

    // The sound ends where a block ends, not wherever the device is closed: the blocks after
    // this one are silent, and those queued before it (two to four, and the one the device
    // holds back) play out first. Then the block inside the chain is finished and the
    // devices close.
    if (k.engine().fault() == 0 && k.engine().running()) {
        k.silence_for_ending();
        std::this_thread::sleep_for((block_latency + 4) * std::chrono::milliseconds(1000) *
                                    block_size / sample_rate);
    }
    stop_sound(k, retrier, console, 0);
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
    const int signal_fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (signal_fd < 0) {
        say(std::string("cannot take signals: ") + std::strerror(errno));
        return 1;
    }
    try {
        return run(argc, argv, signal_fd);
    } catch (const Failure& f) {
        say(f.what);
    } catch (const std::exception& e) {
        say(e.what());
    }
    return 1;
}
