// Sonavik-Klangsieb: the panel program. "config.dat", the settings file and the language
// files are read from and written to its settings folder (see settings/settings_folder.h),
// which it makes its working folder.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "audio/finish_within.h"
#include "controller/program_core.h"
#include "files/pending_file.h"
#ifdef KLANGSIEB_WITH_ALSA
#include "backends/alsa_device.h"
#include "backends/alsa_mixer.h"
#endif
#include "gui/main_window.h"
#include "gui/options_dialog.h"
#include "settings/config_file.h"
#include "settings/language_file.h"
#include "settings/settings_file.h"
#include "settings/settings_folder.h"
#include "version.h"

namespace {

const char* const usage =
    "usage: klangsieb [--help] [--version] [Qt's options, e.g. -platform NAME]\n"
    "The panel: captures the receiver's audio, filters it and plays it, with the LCD,\n"
    "the six memories and the options dialog. END, closing the window, SIGTERM or\n"
    "SIGINT end it; the settings are saved on the way out.\n"
    "\n"
    "options:\n"
    "  --help            this text (starts nothing)\n"
    "  --version         the program's version\n"
    "\n"
    "files: config.dat (memories and configuration), klangsieb.conf beside it (the\n"
    "newer settings) and language files (*.lng) in ~/.config/klangsieb, or\n"
    "$XDG_CONFIG_HOME/klangsieb where that is set; the folder the panel is started\n"
    "from instead when it already holds a config.dat. A config.dat in\n"
    "~/.local/share/klangsieb (earlier versions) is moved over once. The file in use\n"
    "is said on standard error at the start.\n"
    "\n"
    "exit status: 0 ended, 1 the settings could not be saved\n";

// --help and --version answer without a display and touch no file.
bool answered(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("klangsieb %s\n", ks::program_version());
            return true;
        }
    }
    return false;
}

// Makes the settings folder the working folder; where it cannot be made, the settings stay in
// the folder the panel was started from.
void enter_settings_folder() {
    const ks::SettingsPlace place =
        ks::choose_settings_folder(ks::SettingsEnvironment::from_environment(), true);
    if (!place.moved.empty()) std::fprintf(stderr, "klangsieb: %s\n", place.moved.c_str());
    std::error_code ec;
    std::filesystem::create_directories(place.folder, ec);
    if (!ec) std::filesystem::current_path(place.folder, ec);
    if (ec)
        std::fprintf(stderr, "klangsieb: cannot use %s (%s); the settings stay here\n",
                     place.folder.string().c_str(), ec.message().c_str());
    const std::filesystem::path here = std::filesystem::current_path(ec);
    std::fprintf(stderr, "klangsieb: settings in %s\n",
                 (here / ks::config_file_name).string().c_str());
}

int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signal_pipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (answered(argc, argv)) return 0;
    enter_settings_folder();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Sonavik-Klangsieb");
    QApplication::setApplicationDisplayName("Sonavik-Klangsieb");
    QApplication::setDesktopFileName("klangsieb");
    QApplication::setQuitOnLastWindowClosed(false);

#ifdef KLANGSIEB_WITH_ALSA
    ks::AlsaDevice sound;  // outlives the core, which stops it
    ks::AlsaMixer mixer(sound);
#endif
    // A save that was killed half-way leaves its temporary file; it is of no use to anyone.
    for (const char* name :
         {ks::config_file_name, ks::settings_file_name, ks::language_template_name})
        ks::remove_stale_temps(".", name);

    auto core = std::make_unique<ks::ProgramCore>();
#ifdef KLANGSIEB_WITH_ALSA
    core->use_sound_device(&sound);
    core->use_mixer_device(&mixer);
#endif
    // A sound device that fails (the sound server restarts, a card is unplugged) is reopened
    // by itself about once a second, off the main thread.
    auto retrier = core->start_device_retrier();
    ks::MainWindow form(*core);
    auto options = std::make_unique<ks::OptionsDialog>(*core, form);
    form.set_options(options.get());

    // SIGTERM and SIGINT end the program as closing the window does: at once, settings saved.
    std::unique_ptr<QSocketNotifier> signal_notifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) == 0) {
        signal_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
        QObject::connect(signal_notifier.get(), &QSocketNotifier::activated, [&form] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(signal_pipe[0], &c, 1);
            form.start_shutdown(true);
        });
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
    }

    form.show();
    int rc = QApplication::exec();
    // Stores preset 0 and writes "config.dat"; a session manager or script learns of a
    // failure from the exit status. Saved first: nothing below may keep it from the disk.
    const bool saved = options->shut_down();
    const int status = saved ? rc : 1;
    // A sound server that hangs can keep a device from closing for good; the program then
    // ends without closing it rather than wait.
    if (!form.audio_stopped() || !ks::finish_within(ks::audio_stop_limit, [&] {
            retrier.reset();
            core->stop_audio();
        })) {
        std::fprintf(stderr,
                     "klangsieb: the sound server does not answer; ending without closing the "
                     "sound devices\n");
        std::fflush(stderr);
        std::_Exit(status);
    }
    // Saved, and the sound stopped: the goodbye is over when the window has closed. Taking down
    // the windows, the mixer and the libraries' state would only keep the process from ending;
    // the system frees all of it at once.
    std::fflush(nullptr);
    std::_Exit(status);
}
